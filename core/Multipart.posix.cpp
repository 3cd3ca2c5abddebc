/*
 * Backs the upload body with plain POSIX calls: the constructor opens the file and takes its size
 * from the same descriptor, Read hands out the bytes in order, and the destructor closes it.
 */
#include "Multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

TLocalFile::TLocalFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat st {};
  // A directory can be opened read-only, so the type is checked here. The descriptor is closed by
  // hand because a constructor that throws runs no destructor.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("not a readable file: " + path);
  }
  handle_ = fd;
  size_ = st.st_size;
}

TLocalFile::~TLocalFile() {
  ::close(static_cast<int>(handle_));
}

std::size_t TLocalFile::Read(char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), data, size);
    // A signal that came before any byte was read is no failure, so the call is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("read failed");
    return static_cast<std::size_t>(n);
  }
}

bool DeleteLocalFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

TDateTime LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // tm counts years from 1900 and months from 0, hence the shifts; 1,999,999 ns is cut to 1 ms.
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}
