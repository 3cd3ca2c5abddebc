#pragma once
// An IPv4 TCP connection: the little the upload exchange needs of Winsock or
// BSD sockets, so the same exchange builds on both. Once connected the socket
// is non-blocking and every wait is our own, under a time-out that means no
// byte moved for that long: a slow link that keeps moving never times out.
#include <chrono>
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

  // Sends all of `data` or throws; every byte the system takes restarts the
  // send time-out. Nothing is sent again after a failure.
  void Send(const char* data, std::size_t size);
  // Up to `size` bytes; 0 when the peer has closed. Throws on error or time-out.
  std::size_t Recv(char* data, std::size_t size);

  // Waits until a byte can be received or the peer has closed, under the
  // receive time-out in force, and takes nothing; throws on error or time-out.
  void WaitReadable();

  // Send and receive time-outs in milliseconds; 0 waits without limit.
  void SetTimeouts(unsigned sendMs, unsigned recvMs) {
    sendMs_ = sendMs;
    recvMs_ = recvMs;
  }
  void SetRecvTimeout(unsigned ms) {
    recvMs_ = ms;
  }

  Native Handle() const {
    return handle_;
  }

 private:
  // The platform's calls on a non-blocking socket.
  static constexpr long kWouldBlock = -2;
  long TrySend(const char* data, std::size_t size);  // bytes taken, kWouldBlock or -1
  long TryRecv(char* data, std::size_t size);        // bytes, 0 at the end, kWouldBlock or -1
  // 1 when ready to write (or read), 0 when `ms` passed first, -1 on error.
  int Poll(bool write, long ms);
  // One wait of at most about a second; throws `what` once `ms` (0: no
  // limit) have passed since `since`. Poll's 1 or 0.
  int WaitSome(bool write, unsigned ms, std::chrono::steady_clock::time_point since,
               const char* what);

  Native handle_ = Invalid();
  unsigned sendMs_ = 0;
  unsigned recvMs_ = 0;
  static Native Invalid();
};
