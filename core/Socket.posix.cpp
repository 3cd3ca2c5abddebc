#include "Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

TSocket::Native TSocket::Invalid() {
  return -1;
}

TSocket::~TSocket() {
  Close();
}

bool TSocket::Connected() const {
  return handle_ != Invalid();
}

void TSocket::Close() {
  if (handle_ != Invalid()) ::close(handle_);
  // Forgetting the handle makes a second Close harmless; otherwise the destructor could close a
  // descriptor number that has since been given to something else.
  handle_ = Invalid();
}

void TSocket::Connect(const std::string& host, std::uint16_t port) {
  // A peer that has gone must give EPIPE rather than end the process, also
  // to a write of OpenSSL's (the tests' own servers).
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
  Close();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    throw ESocketError("cannot resolve " + host);
  sockaddr_in addr{};
  // The hints allow only AF_INET, so the first entry fits a sockaddr_in. It is copied because the
  // list is freed before the address is used.
  std::memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  addr.sin_port = htons(port);

  handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle_ == Invalid()) throw ESocketError("socket failed");
  // The socket still blocks while it connects: with O_NONBLOCK set earlier, connect could return
  // EINPROGRESS and be taken for a failure. The send and receive time-outs do not apply to this
  // step.
  if (::connect(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::fcntl(handle_, F_SETFL, ::fcntl(handle_, F_GETFL) | O_NONBLOCK) != 0) {
    Close();
    throw ESocketError("cannot connect to " + host);
  }
}

long TSocket::TrySend(const char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::send(handle_, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
}

long TSocket::TryRecv(char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::recv(handle_, data, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
}

int TSocket::Poll(bool write, long ms) {
  pollfd fd{handle_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  int n = ::poll(&fd, 1, static_cast<int>(ms));
  if (n < 0) return errno == EINTR ? 0 : -1;
  // An error or hang-up shows to the call that follows.
  return n > 0 ? 1 : 0;
}
