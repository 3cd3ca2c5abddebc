// The benchmark's service: a TLS server on 127.0.0.1 that takes one POST per
// connection, reads and drops its body, and answers 200 with a link. For each
// connection it prints the body's length and the seconds from the end of the
// head to the end of the body. CONNECTIONS 0 serves until it is killed.
// Usage: bench_server CERT KEY PORT-FILE CONNECTIONS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);  // what our client speaks, for both
  if (SSL_CTX_use_certificate_file(ctx, argv[1], SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1)
    return 3;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(s, 4);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  if (FILE* f = std::fopen(argv[3], "w")) {
    std::fprintf(f, "%d\n", ntohs(addr.sin_port));
    std::fclose(f);
  }
  std::vector<char> buf(1 << 16);
  const int connections = std::atoi(argv[4]);
  for (int n = 0; connections == 0 || n < connections; ++n) {
    int c = accept(s, nullptr, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos) {
        int got = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (got <= 0) break;
        head.append(buf.data(), static_cast<std::size_t>(got));
      }
      std::size_t at = head.find("\r\n\r\n");
      long long left = 0;
      std::size_t cl = head.find("Content-Length: ");
      if (at != std::string::npos && cl != std::string::npos) {
        left = std::atoll(head.c_str() + cl + 16) - static_cast<long long>(head.size() - at - 4);
        if (head.find("Expect: 100-continue") != std::string::npos)
          SSL_write(ssl, "HTTP/1.1 100 Continue\r\n\r\n", 25);
      }
      const long long bodyLength =
          at == std::string::npos ? 0 : left + static_cast<long long>(head.size() - at - 4);
      const auto start = std::chrono::steady_clock::now();
      while (left > 0) {
        int got = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (got <= 0) break;
        left -= got;
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("body %lld %.6f%s\n", bodyLength, took.count(), left > 0 ? " short" : "");
      std::fflush(stdout);
      const char reply[] =
          "HTTP/1.0 200 OK\r\nContent-Length: 27\r\n\r\nhttps://parvenza.net/bench1";
      SSL_write(ssl, reply, sizeof reply - 1);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(c);
  }
  close(s);
  SSL_CTX_free(ctx);
  return 0;
}
