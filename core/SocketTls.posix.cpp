#include "SocketTls.h"

#include <openssl/ssl.h>

#include <cstdlib>

void LoadTrustedRoots(SSL_CTX* ctx) {
  SSL_CTX_set_default_verify_paths(ctx);
  // The tests' own CA; the host build is never shipped.
  if (const char* file = std::getenv("PV_CA_FILE"); file && *file)
    SSL_CTX_load_verify_locations(ctx, file, nullptr);
}
