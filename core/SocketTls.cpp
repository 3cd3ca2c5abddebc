#include "SocketTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

constexpr double kFlushSeconds = 0.25;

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

// The session's write side: records gather in the handler's own buffer, and
// only the handler hands them to the socket, so a write that the system
// refuses part-way is never sent again by a buffer of OpenSSL's.
int AppendOutput(BIO* bio, const char* data, size_t size, size_t* written) {
  try {
    static_cast<std::string*>(BIO_get_data(bio))->append(data, size);
  } catch (...) {
    return 0;
  }
  *written = size;
  return 1;
}

long OutputCtrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;  // the handler flushes when it chooses
}

BIO_METHOD* OutputMethod() {
  static BIO_METHOD* method = [] {
    int index = BIO_get_new_index();
    BIO_METHOD* m = index < 0 ? nullptr : BIO_meth_new(index | BIO_TYPE_SOURCE_SINK, "output");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, AppendOutput);
      BIO_meth_set_ctrl(m, OutputCtrl);
    }
    return m;
  }();
  return method;
}

}  // namespace

void TFlushSize::Start(Clock::time_point now) {
  *this = TFlushSize();
  since_ = now;
}

void TFlushSize::Sent(std::size_t bytes, Clock::time_point now) {
  bytes_ += bytes;
  const double seconds = std::chrono::duration<double>(now - since_).count();
  // The current measure with the one before it; in the first second, as if
  // a whole second had passed.
  const double rate =
      static_cast<double>(lastBytes_ + bytes_) / std::max(lastSeconds_ + seconds, 1.0);
  if (seconds >= 1.0) {
    lastBytes_ = bytes_;
    lastSeconds_ = seconds;
    bytes_ = 0;
    since_ = now;
  }
  const double top = static_cast<double>(std::min(2 * size_, kMax));
  size_ = static_cast<std::size_t>(std::clamp(rate * kFlushSeconds, double{kMin}, top));
}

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
  out_.clear();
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
  // in a read buffer, and written into our own buffer that Flush() empties.
  const int fd = static_cast<int>(socket_.Handle());
  BIO* rbio = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO* wbio = OutputMethod() != nullptr ? BIO_new(OutputMethod()) : nullptr;
  if (rbio == nullptr || wbio == nullptr) {
    BIO_free(rbio);
    BIO_free(wbio);
    throw ESocketError("cannot attach TLS to the socket");
  }
  BIO_set_data(wbio, &out_);
  BIO_set_init(wbio, 1);
  SSL_set_bio(ssl, rbio, wbio);  // the session owns both now
  out_.clear();
  flushAt_.Start(std::chrono::steady_clock::now());
  for (;;) {
    ERR_clear_error();
    int result = SSL_connect(ssl);
    if (result == 1) return;
    Await(result, "TLS handshake failed");
  }
}

void TTlsHandler::Await(int result, const char* failure) {
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
      Flush();
      socket_.WaitReadable();
      return;
    case SSL_ERROR_WANT_WRITE:
      // Our write side takes everything; only output to move makes a retry
      // worth it.
      if (out_.empty()) break;
      Flush();
      return;
    default:
      break;
  }
  // A fatal alert that the failure made waits in our buffer: it goes out
  // once, so that the peer learns why, before the connection closes.
  try {
    Flush();
  } catch (const ESocketError&) {
  }
  throw ESocketError(failure);
}

void TTlsHandler::Flush() {
  if (out_.empty()) return;
  try {
    socket_.Send(out_.data(), out_.size());
  } catch (...) {
    out_.clear();  // the job ends; none of it may go out again
    throw;
  }
  flushAt_.Sent(out_.size(), std::chrono::steady_clock::now());
  out_.clear();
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
  if (out_.size() >= flushAt_.Size()) Flush();
}

std::size_t TTlsHandler::Recv(char* data, std::size_t size) {
  if (!ssl_) return socket_.Recv(data, size);
  Flush();
  for (;;) {
    ERR_clear_error();
    size_t got = 0;
    int result = SSL_read_ex(ssl_.get(), data, size, &got);
    if (result == 1) return got;
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_ZERO_RETURN) return 0;
    Await(result, "TLS receive failed");
  }
}

void ReleaseTlsThreadState() {
  // A static OpenSSL on Windows hears of no thread's end (a DLL would, in
  // DllMain), so each worker frees its own error queue and random state.
  OPENSSL_thread_stop();
}
