// winsock2.h before windows.h, and wincrypt.h before
// OpenSSL, whose headers take back the names it defines
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
// clang-format on

#include "Handle.h"

namespace {
struct CertStoreTraits {
  using Type = HCERTSTORE;
  static Type Invalid() { return nullptr; }
  static void Close(Type store) { CertCloseStore(store, 0); }
};
}  // namespace

void LoadTrustedRoots(SSL_CTX* ctx) {
  UniqueHandle<CertStoreTraits> store(CertOpenSystemStoreW(0, L"ROOT"));
  if (!store) return;  // nothing trusted: every handshake fails
  X509_STORE* trusted = SSL_CTX_get_cert_store(ctx);
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store.get(), cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;
    X509_STORE_add_cert(trusted, x509);  // a duplicate is refused harmlessly
    X509_free(x509);
  }
}
