#pragma once
// A local server whose every connection follows a script written in the
// test: it reads what the client sends (recording all of it, decrypted once
// TLS runs), answers scripted bytes, stalls or closes. It can play the proxy
// and the service on one connection. Listens on 127.0.0.1, on a port chosen
// by the system, and stops with the object.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

class TServerConn {
 public:
  explicit TServerConn(std::uintptr_t socket);
  ~TServerConn();

  // Up to and with the empty line that ends a request head; what came in at
  // a close. `Received` keeps everything read.
  std::string ReadHead();
  // The head and the Content-Length body of a request.
  std::string ReadRequest();
  std::string ReadBytes(std::size_t n);
  // False once the client has gone.
  bool Send(std::string_view bytes);
  // Bytes on the socket itself, past TLS (e.g. a record cut short).
  bool SendRaw(std::string_view bytes);
  // The server side of the handshake; false when it fails.
  bool StartTls(ssl_ctx_st* ctx);
  // The TLS version that the handshake agreed on (TLS1_2_VERSION ...); 0
  // before it.
  int TlsVersion() const;
  static void Sleep(int ms);

  std::string Received;

 private:
  int RecvSome(char* data, int size);
  std::uintptr_t socket_;
  ssl_st* ssl_ = nullptr;
  std::string pending_;
};

class TScriptServer {
 public:
  // `script` runs once per accepted connection; `index` counts them from 0.
  // A `receiveBuffer` (SO_RCVBUF) keeps what the client sends waiting in the
  // client's own socket.
  using Script = std::function<void(TServerConn& conn, int index)>;

  explicit TScriptServer(Script script, int receiveBuffer = 0);
  ~TScriptServer();

  std::uint16_t Port() const { return port_; }
  // What each finished connection received, waiting up to 10 s for `count`
  // connections to finish.
  std::vector<std::string> Connections(std::size_t count);
  // Connections finished so far.
  std::size_t ConnectionCount();

 private:
  void Serve();

  Script script_;
  std::uint16_t port_ = 0;  // set by Listen, so declared before listen_
  std::uintptr_t listen_;
  bool stop_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort();
