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

void SetTimeout(SOCKET s, int option, unsigned ms) {
  DWORD value = ms;
  setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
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
  if (::connect(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    throw ESocketError("cannot connect to " + host);
  }
}

void TSocket::Send(const char* data, std::size_t size) {
  while (size > 0) {
    int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    int n = ::send(handle_, data, chunk, 0);
    if (n <= 0) throw ESocketError("send failed");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::size_t TSocket::Recv(char* data, std::size_t size) {
  int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
  int n = ::recv(handle_, data, chunk, 0);
  if (n < 0) throw ESocketError("receive failed");
  return static_cast<std::size_t>(n);
}

void TSocket::WaitReadable() {
  char byte;
  if (::recv(handle_, &byte, 1, MSG_PEEK) < 0) throw ESocketError("receive failed");
}

void TSocket::SetTimeouts(unsigned sendMs, unsigned recvMs) {
  SetTimeout(handle_, SO_SNDTIMEO, sendMs);
  SetTimeout(handle_, SO_RCVTIMEO, recvMs);
}

void TSocket::SetRecvTimeout(unsigned ms) {
  SetTimeout(handle_, SO_RCVTIMEO, ms);
}
