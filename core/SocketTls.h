#pragma once
// The connection of one upload: a TCP socket that carries plain bytes (to a
// proxy) until the TLS client handshake starts, and TLS records after it.
// Client role, TLS 1.2 only (RFC 8996), the peer's chain checked against the
// system's trusted roots and the host name, no SNI, no client certificate, no
// session kept for later.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Socket.h"

struct ssl_ctx_st;
struct ssl_st;

// How much TLS output gathers before it goes to the socket: about a quarter
// second of what the link took, measured over a second or more, between one
// full record and 1 MiB, and at most twice the size before. Every socket
// write costs a round trip through the system, so a fast link wants large
// writes, while on a slow one what we hold back runs the progress ahead of
// the wire. A system may take a whole write into its buffer at once: over a
// second that counts for little, and the size cannot run away on it.
class TFlushSize {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMin = 16896;
  static constexpr std::size_t kMax = 1024 * 1024;

  void Start(Clock::time_point now);
  // `bytes` have just been handed to the socket.
  void Sent(std::size_t bytes, Clock::time_point now);
  std::size_t Size() const { return size_; }

 private:
  std::size_t size_ = kMin;
  Clock::time_point since_;  // start of the current measure
  std::uint64_t bytes_ = 0;  // handed over since then
  double lastSeconds_ = 0;   // the measure before it, a second or more
  std::uint64_t lastBytes_ = 0;
};

class TTlsHandler {
 public:
  // Initialises OpenSSL once for the process and builds the client context
  // with the trusted roots; throws ESocketError when that fails.
  TTlsHandler();
  ~TTlsHandler();
  TTlsHandler(const TTlsHandler&) = delete;
  TTlsHandler& operator=(const TTlsHandler&) = delete;

  void Connect(const std::string& host, std::uint16_t port) { socket_.Connect(host, port); }
  void Close();
  bool Connected() const { return socket_.Connected(); }

  // The client handshake; the certificate must be valid for `host`.
  void StartTls(const std::string& host);

  // Once TLS runs, what Send() gives may wait in our output buffer until it
  // holds TFlushSize's amount; Flush() sends it out, and so do Recv() and
  // WaitForAnswer() before they wait for the peer. A failed send is never
  // sent again.
  void Send(const char* data, std::size_t size);
  void Flush();
  // Up to `size` bytes; 0 once the peer has closed.
  std::size_t Recv(char* data, std::size_t size);

  // Waits without limit for the first byte of the answer (or a close); the
  // rest of it arrives under the receive time-out `ms` again, also when that
  // byte only begins a TLS record.
  void WaitForAnswer(unsigned ms);

  void SetTimeouts(unsigned ms) { socket_.SetTimeouts(ms, ms); }

 private:
  struct CtxFree {
    void operator()(ssl_ctx_st* ctx) const;
  };
  struct SslFree {
    void operator()(ssl_st* ssl) const;
  };

  // What OpenSSL's last call asked for: waits for the peer or throws `failure`.
  void Await(int result, const char* failure);

  std::unique_ptr<ssl_ctx_st, CtxFree> ctx_;
  std::unique_ptr<ssl_st, SslFree> ssl_;
  TSocket socket_;
  std::string out_;  // TLS records not yet handed to the socket
  TFlushSize flushAt_;
};

// Adds the roots the system trusts to the context's store. On Windows that is
// the system "ROOT" store; elsewhere OpenSSL's default paths and, for tests,
// the PEM file named by PV_CA_FILE. Defined per platform.
void LoadTrustedRoots(ssl_ctx_st* ctx);

// Frees OpenSSL's state of the calling thread; a worker calls it last.
void ReleaseTlsThreadState();
