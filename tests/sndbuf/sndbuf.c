// Preloaded into Wine's server, which makes the programs' sockets, and into
// the programs, which use them: every TCP socket gets the send buffer Windows
// keeps on a slow link (PV_SNDBUF bytes, 64 KiB unless set, 0 leaves it alone)
// instead of the 4 MiB that Linux grows a loopback one to, so a test sees the
// programs' bytes leave at the pace of the link.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

int socket(int domain, int type, int protocol) {
  static int (*next)(int, int, int);
  if (next == NULL) next = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
  if (next == NULL) return -1;
  int fd = next(domain, type, protocol);
  if (fd >= 0 && (domain == AF_INET || domain == AF_INET6) && (type & 0xf) == SOCK_STREAM) {
    const char* value = getenv("PV_SNDBUF");
    int size = value != NULL && *value != '\0' ? atoi(value) : 65536;
    if (size > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  return fd;
}
