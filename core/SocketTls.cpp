#include "SocketTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace {

// TLS output waits here until it fills this much or the answer is awaited:
// every socket write costs a round trip through the system (under Wine about
// a millisecond when it has to wait), so one write per 16 KiB record would set
// the pace of the whole upload.
constexpr long kWriteBuffer = 1024 * 1024;

// Once per process; the configuration file is not read, so no file outside
// the program can change the TLS settings. No clean-up at exit: the program
// may end while a worker is inside OpenSSL, and the system frees it all.
bool InitOpenSsl() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  });
  return ok;
}

bool IsIpv4Literal(const std::string& host) {
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

void TTlsHandler::CtxFree::operator()(ssl_ctx_st* ctx) const {
  SSL_CTX_free(ctx);
}
void TTlsHandler::SslFree::operator()(ssl_st* ssl) const {
  SSL_free(ssl);
}

TTlsHandler::TTlsHandler() {
  if (!InitOpenSsl()) throw ESocketError("the TLS library cannot be initialised");
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) throw ESocketError("no TLS context");
  SSL_CTX* ctx = ctx_.get();
  // TLS 1.2 only: RFC 8996 forbids 1.0 and 1.1 to clients, and 1.2 is the
  // top version of the exchange.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  // No session is kept, so none can be resumed; a server closing without
  // close_notify ends a body read until close like a plain TCP close.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  LoadTrustedRoots(ctx);
}

TTlsHandler::~TTlsHandler() {
  Close();
}

void TTlsHandler::Close() {
  ssl_.reset();  // no close_notify: the answer has been read or the job failed
  socket_.Close();
}

void TTlsHandler::StartTls(const std::string& host) {
  ERR_clear_error();
  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_) throw ESocketError("no TLS session");
  SSL* ssl = ssl_.get();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  int named = IsIpv4Literal(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                  : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (named != 1) throw ESocketError("bad host name for the certificate check");
  // Records are read straight from the socket, so nothing can wait unseen
  // in a read buffer, and written through a buffer that Flush() empties.
  const int fd = static_cast<int>(socket_.Handle());
  BIO* rbio = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO* wbio = BIO_new(BIO_f_buffer());
  BIO* wsocket = BIO_new_socket(fd, BIO_NOCLOSE);
  if (rbio == nullptr || wbio == nullptr || wsocket == nullptr ||
      BIO_set_write_buffer_size(wbio, kWriteBuffer) != 1) {
    BIO_free(rbio);
    BIO_free(wbio);
    BIO_free(wsocket);
    throw ESocketError("cannot attach TLS to the socket");
  }
  SSL_set_bio(ssl, rbio, BIO_push(wbio, wsocket));  // the session owns both now
  if (SSL_connect(ssl) != 1) throw ESocketError("TLS handshake failed");
}

void TTlsHandler::Flush() {
  if (!ssl_) return;
  BIO* out = SSL_get_wbio(ssl_.get());
  if (BIO_wpending(out) > 0 && BIO_flush(out) != 1) throw ESocketError("TLS send failed");
}

void TTlsHandler::WaitForAnswer(unsigned ms) {
  Flush();
  if (!ssl_ || SSL_has_pending(ssl_.get()) == 0) {
    socket_.SetRecvTimeout(0);
    socket_.WaitReadable();
  }
  socket_.SetRecvTimeout(ms);
}

void TTlsHandler::Send(const char* data, std::size_t size) {
  if (!ssl_) {
    socket_.Send(data, size);
    return;
  }
  ERR_clear_error();
  size_t written = 0;
  if (size > 0 && (SSL_write_ex(ssl_.get(), data, size, &written) != 1 || written != size))
    throw ESocketError("TLS send failed");
}

std::size_t TTlsHandler::Recv(char* data, std::size_t size) {
  if (!ssl_) return socket_.Recv(data, size);
  Flush();
  ERR_clear_error();
  size_t got = 0;
  if (SSL_read_ex(ssl_.get(), data, size, &got) == 1) return got;
  if (SSL_get_error(ssl_.get(), 0) == SSL_ERROR_ZERO_RETURN) return 0;
  throw ESocketError("TLS receive failed");
}

void ReleaseTlsThreadState() {
  // A static OpenSSL on Windows hears of no thread's end (a DLL would, in
  // DllMain), so each worker frees its own error queue and random state.
  OPENSSL_thread_stop();
}
