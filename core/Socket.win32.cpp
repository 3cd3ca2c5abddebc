#include "Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

namespace {
// Winsock is started once for the process and left running until it ends.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Winsock takes lengths as int, so one call is capped at 1 GiB. A larger size is not an error: the
// call reports what it moved, and the loop in Send offers the rest again.
int Chunk(std::size_t size) {
  return size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
}
}  // namespace

TSocket::Native TSocket::Invalid() {
  return INVALID_SOCKET;
}

TSocket::~TSocket() {
  Close();
}

bool TSocket::Connected() const {
  return handle_ != Invalid();
}

void TSocket::Close() {
  if (handle_ != Invalid()) closesocket(handle_);
  handle_ = Invalid();
}

void TSocket::Connect(const std::string& host, std::uint16_t port) {
  Close();
  // Must come before getaddrinfo, which fails until Winsock has been started.
  StartWinsock();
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

  handle_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (handle_ == Invalid()) throw ESocketError("socket failed");
  u_long nonBlocking = 1;
  // Non-blocking mode is set only after connecting, because a non-blocking connect returns
  // WSAEWOULDBLOCK and would be treated here as a failure.
  if (::connect(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ioctlsocket(handle_, FIONBIO, &nonBlocking) != 0) {
    Close();
    throw ESocketError("cannot connect to " + host);
  }
}

long TSocket::TrySend(const char* data, std::size_t size) {
  int n = ::send(handle_, data, Chunk(size), 0);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
  return n;
}

long TSocket::TryRecv(char* data, std::size_t size) {
  int n = ::recv(handle_, data, Chunk(size), 0);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
  return n;
}

int TSocket::Poll(bool write, long ms) {
  // Only the set asked for: the exception set also holds a socket with a
  // peer's urgent data, which nothing here takes, so a wait on it would end
  // at once every time. An error shows to the call that follows.
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(handle_, &ready);
  timeval limit{ms / 1000, ms % 1000 * 1000};
  int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, nullptr, &limit);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}
