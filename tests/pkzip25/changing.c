/* Files that change under the archiver, for its tests under Wine: preloaded
 * into the Windows program's process, it changes a file at the moment the
 * archiver first looks at it, chosen by a word in the file's name:
 *   grows-when-opened, shrinks-when-opened  before the first size query
 *   grows-while-read, shrinks-while-read    before the first read
 *   listing-fails                           a folder whose listing fails
 *                                           after its first part
 * A file grows by 100,000 bytes and shrinks to half its size. Wine's ntdll
 * reads with pread64, asks sizes with fstat and lists a folder a part at a
 * time, each part after an fchdir into it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int named(int fd, const char *word, char *path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  return strstr(path, word) != NULL;
}

/* Once per word, in the program itself (a wineserver that it starts inherits
 * the preload and opens its files too). Other threads that look at the file
 * meanwhile wait until it has changed. */
static pthread_mutex_t changing = PTHREAD_MUTEX_INITIALIZER;

static void change(int fd, const char *grows, const char *shrinks, int *done) {
  if (strncmp(program_invocation_short_name, "wineserver", 10) == 0) return;
  char path[4096];
  int grow = named(fd, grows, path, sizeof path);
  if (!grow && !named(fd, shrinks, path, sizeof path)) return;
  pthread_mutex_lock(&changing);
  struct stat st;
  if (!*done && stat(path, &st) == 0) {
    *done = 1;
    if (grow) {
      static char more[100000];
      memset(more, 'g', sizeof more);
      int out = open(path, O_WRONLY | O_APPEND);
      if (out >= 0) {
        if (write(out, more, sizeof more) != (ssize_t)sizeof more) perror(path);
        close(out);
      }
    } else if (truncate(path, st.st_size / 2) != 0) {
      perror(path);
    }
  }
  pthread_mutex_unlock(&changing);
}

static int opened_done, read_done;

int __fstat64_time64(int fd, void *st) {
  static int (*real)(int, void *);
  if (!real) real = (int (*)(int, void *))dlsym(RTLD_NEXT, "__fstat64_time64");
  change(fd, "grows-when-opened", "shrinks-when-opened", &opened_done);
  return real(fd, st);
}

ssize_t pread64(int fd, void *data, size_t size, off64_t offset) {
  static ssize_t (*real)(int, void *, size_t, off64_t);
  if (!real) real = (ssize_t(*)(int, void *, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
  change(fd, "grows-while-read", "shrinks-while-read", &read_done);
  return real(fd, data, size, offset);
}

int fchdir(int fd) {
  static int (*real)(int);
  static int parts;
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fchdir");
  char path[4096];
  if (named(fd, "listing-fails", path, sizeof path) && __atomic_add_fetch(&parts, 1, __ATOMIC_SEQ_CST) > 1) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
