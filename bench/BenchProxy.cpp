// The benchmark's proxy: answers every CONNECT on 127.0.0.1 with 200 and
// tunnels the connection to 127.0.0.1:TARGET-PORT, whatever host it names, so
// that the program and curl reach the same sink through the same proxy.
// Usage: bench_proxy PORT-FILE TARGET-PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int ConnectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool SendAll(int s, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(s, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One direction until its source ends; then the other side hears the end.
void Pump(int from, int to) {
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ssize_t n = recv(from, buf.data(), buf.size(), 0);
    if (n <= 0 || !SendAll(to, buf.data(), static_cast<std::size_t>(n))) break;
  }
  shutdown(to, SHUT_WR);
}

void Serve(int client, int target) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 &&
         recv(client, &c, 1, 0) == 1)
    head += c;  // byte by byte: nothing of the TLS handshake is taken
  int up = head.rfind("CONNECT ", 0) == 0 ? ConnectTo(target) : -1;
  const char* reply = up >= 0 ? "HTTP/1.0 200 Connection established\r\n\r\n"
                              : "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
  if (SendAll(client, reply, std::string(reply).size()) && up >= 0) {
    std::thread back(Pump, up, client);
    Pump(client, up);
    back.join();
  }
  if (up >= 0) close(up);
  close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) return 3;
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  if (FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%d\n", ntohs(addr.sin_port));
    std::fclose(f);
  }
  const int target = std::atoi(argv[2]);
  for (;;) {
    int c = accept(s, nullptr, nullptr);
    if (c < 0) break;
    std::thread(Serve, c, target).detach();
  }
  return 0;
}
