#include "Socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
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
  handle_ = Invalid();
}

void TSocket::Connect(const std::string& host, std::uint16_t port) {
  // OpenSSL writes to the socket itself, so a peer that has gone must give
  // EPIPE rather than end the process.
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
  std::memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  addr.sin_port = htons(port);

  handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle_ == Invalid()) throw ESocketError("socket failed");
  if (::connect(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    throw ESocketError("cannot connect to " + host);
  }
}

void TSocket::Send(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(handle_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ESocketError("send failed");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::size_t TSocket::Recv(char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(handle_, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ESocketError("receive failed");
    return static_cast<std::size_t>(n);
  }
}

void TSocket::WaitReadable() {
  char byte;
  for (;;) {
    ssize_t n = ::recv(handle_, &byte, 1, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ESocketError("receive failed");
    return;
  }
}

namespace {
void SetTimeout(int fd, int option, unsigned ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}
}  // namespace

void TSocket::SetTimeouts(unsigned sendMs, unsigned recvMs) {
  SetTimeout(handle_, SO_SNDTIMEO, sendMs);
  SetTimeout(handle_, SO_RCVTIMEO, recvMs);
}

void TSocket::SetRecvTimeout(unsigned ms) {
  SetTimeout(handle_, SO_RCVTIMEO, ms);
}
