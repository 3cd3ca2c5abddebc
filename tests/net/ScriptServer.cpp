#include "ScriptServer.h"

#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_type = int;
namespace {
void CloseSocket(std::uintptr_t s) {
  closesocket(static_cast<SOCKET>(s));
}
void SetTimeout(std::uintptr_t s, int ms) {
  DWORD v = static_cast<DWORD>(ms);
  setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&v),
             sizeof v);
  setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&v),
             sizeof v);
}
void Startup() {
  // A static's initialiser runs once even when several threads get here, so further servers do not
  // start Winsock again.
  static bool done = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)done;
}
const std::uintptr_t kBad = INVALID_SOCKET;
}  // namespace
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
using socklen_type = socklen_t;
namespace {
void CloseSocket(std::uintptr_t s) {
  ::close(static_cast<int>(s));
}
void SetTimeout(std::uintptr_t s, int ms) {
  // timeval wants seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
void Startup() {}
const std::uintptr_t kBad = static_cast<std::uintptr_t>(-1);
}  // namespace
#endif

namespace {

// Every read and write of a script gives up after this long.
constexpr int kScriptTimeoutMs = 10000;

std::uintptr_t Listen(std::uint16_t& port, int receiveBuffer) {
  Startup();
  auto s = static_cast<std::uintptr_t>(::socket(AF_INET, SOCK_STREAM, 0));
  if (receiveBuffer > 0)
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
               sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(s, 8);
  socklen_type len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return s;
}

// Waits up to `ms` for a connection; kBad when none came.
std::uintptr_t AcceptFor(std::uintptr_t listen, int ms) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(listen), &set);
  timeval tv{0, ms * 1000};
  if (select(0, &set, nullptr, nullptr, &tv) <= 0) return kBad;
  // A failed accept also gives kBad, so Serve treats it like a timeout and tries again.
  return static_cast<std::uintptr_t>(::accept(static_cast<SOCKET>(listen), nullptr, nullptr));
#else
  pollfd p{static_cast<int>(listen), POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return kBad;
  return static_cast<std::uintptr_t>(::accept(static_cast<int>(listen), nullptr, nullptr));
#endif
}

}  // namespace

TServerConn::TServerConn(std::uintptr_t socket) : socket_(socket) {
  SetTimeout(socket_, kScriptTimeoutMs);
}

// SSL_free sends no close_notify and leaves the descriptor open, since SSL_set_fd does not pass on
// its ownership. The client therefore sees a bare TCP close.
TServerConn::~TServerConn() {
  if (ssl_) SSL_free(ssl_);
  CloseSocket(socket_);
}

// Returns 0 for a close, an error and a timeout alike, so the readers treat all three as the end
// of input.
int TServerConn::RecvSome(char* data, int size) {
  if (ssl_) {
    int n = SSL_read(ssl_, data, size);
    return n > 0 ? n : 0;
  }
#ifdef _WIN32
  int n = ::recv(static_cast<SOCKET>(socket_), data, size, 0);
#else
  int n =
      static_cast<int>(::recv(static_cast<int>(socket_), data, static_cast<std::size_t>(size), 0));
#endif
  return n > 0 ? n : 0;
}

std::string TServerConn::ReadHead() {
  for (;;) {
    // Look in pending_ before reading: one read may bring the head and part of the body. With
    // "A\r\n\r\nxyz" the head is returned and "xyz" stays for ReadBytes.
    std::size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      return head;
    }
    char buf[16384];
    int n = RecvSome(buf, sizeof buf);
    if (n == 0) return std::exchange(pending_, std::string());
    pending_.append(buf, static_cast<std::size_t>(n));
    Received.append(buf, static_cast<std::size_t>(n));
  }
}

std::string TServerConn::ReadBytes(std::size_t count) {
  while (pending_.size() < count) {
    char buf[65536];
    int n = RecvSome(buf, sizeof buf);
    if (n == 0) break;
    pending_.append(buf, static_cast<std::size_t>(n));
    Received.append(buf, static_cast<std::size_t>(n));
  }
  // After an early end this is shorter than count, so the erase goes by the size of out.
  std::string out = pending_.substr(0, count);
  pending_.erase(0, out.size());
  return out;
}

std::string TServerConn::ReadRequest() {
  std::string head = ReadHead();
  std::size_t at = head.find("\r\nContent-Length: ");
  if (at == std::string::npos) return head;
  // 18 is the length of the searched text, so parsing starts at the first digit and stops at the
  // line's end.
  std::size_t length = std::strtoull(head.c_str() + at + 18, nullptr, 10);
  return head + ReadBytes(length);
}

bool TServerConn::Send(std::string_view bytes) {
  if (ssl_)
    return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
  return SendRaw(bytes);
}

// send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL makes a
// vanished client an error return instead of a SIGPIPE that would end the test program.
bool TServerConn::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    int n = ::send(static_cast<SOCKET>(socket_), bytes.data(), static_cast<int>(bytes.size()), 0);
#else
    int n = static_cast<int>(
        ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL));
#endif
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The handshake reads from the socket, not from pending_, so the client must not send TLS bytes
// before the plain-text exchange is over.
bool TServerConn::StartTls(ssl_ctx_st* ctx) {
  ssl_ = SSL_new(ctx);
  SSL_set_fd(ssl_, static_cast<int>(socket_));
  return SSL_accept(ssl_) == 1;
}

int TServerConn::TlsVersion() const {
  return ssl_ && SSL_is_init_finished(ssl_) ? SSL_version(ssl_) : 0;
}

void TServerConn::Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TScriptServer::TScriptServer(Script script, int receiveBuffer)
    : script_(std::move(script)), listen_(Listen(port_, receiveBuffer)) {
  thread_ = std::thread([this] { Serve(); });
}

TScriptServer::~TScriptServer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  // The join waits for a running script to return; an idle server notices stop_ within about 50
  // ms.
  thread_.join();
  CloseSocket(listen_);
}

void TScriptServer::Serve() {
  for (int index = 0;; ++index) {
    std::uintptr_t s = kBad;
    while (s == kBad) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_) return;
      }
      s = AcceptFor(listen_, 50);
    }
    std::string received;
    {
      TServerConn conn(s);
      script_(conn, index);
      received = conn.Received;
    }  // closed here, before the connection counts as finished
    std::lock_guard<std::mutex> guard(lock_);
    received_.push_back(std::move(received));
    changed_.notify_all();
  }
}

std::vector<std::string> TScriptServer::Connections(std::size_t count) {
  std::unique_lock<std::mutex> guard(lock_);
  // On a timeout the list is shorter than count, so callers must check its size.
  changed_.wait_for(guard, std::chrono::seconds(10), [&] { return received_.size() >= count; });
  return received_;
}

std::size_t TScriptServer::ConnectionCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return received_.size();
}

std::uint16_t ClosedPort() {
  std::uint16_t port = 0;
  std::uintptr_t s = Listen(port, 0);
  CloseSocket(s);
  return port;
}
