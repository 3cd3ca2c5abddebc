#pragma once
// A blocking IPv4 TCP connection: the little the upload exchange needs of
// Winsock or BSD sockets, so the same exchange builds on both.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// Any failure of the network below HTTP: resolving, connecting, sending,
// receiving, time-outs and TLS.
class ESocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSocket {
 public:
#ifdef _WIN32
  using Native = std::uintptr_t;  // SOCKET
#else
  using Native = int;
#endif

  TSocket() = default;
  ~TSocket();
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Resolves `host` to its first IPv4 address and connects; throws ESocketError.
  void Connect(const std::string& host, std::uint16_t port);
  void Close();
  bool Connected() const;

  // Sends all of `data` or throws.
  void Send(const char* data, std::size_t size);
  // Up to `size` bytes; 0 when the peer has closed. Throws on error or time-out.
  std::size_t Recv(char* data, std::size_t size);

  // Waits until a byte can be received or the peer has closed, under the
  // receive time-out in force, and takes nothing; throws on error.
  void WaitReadable();

  // Send and receive time-outs in milliseconds; 0 waits without limit.
  void SetTimeouts(unsigned sendMs, unsigned recvMs);
  void SetRecvTimeout(unsigned ms);

  Native Handle() const {
    return handle_;
  }

 private:
  Native handle_ = Invalid();
  static Native Invalid();
};
