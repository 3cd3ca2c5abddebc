/*
 * Builds waiting transfers out of the platform's single non-blocking attempts. Send and Recv try
 * first and turn to WaitFor only when the system would block. Each wait starts its own clock, so
 * progress renews the limit.
 */
#include "Socket.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left of `ms` since `since`; -1 for no limit.
long Left(unsigned ms, Clock::time_point since) {
  if (ms == 0) return -1;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  // With ms 5000 and 1200 spent, 3800 is left; 0 means the time has run out, which must stay
  // distinct from -1.
  return spent.count() >= ms ? 0 : static_cast<long>(ms - spent.count());
}

}  // namespace

void TSocket::WaitFor(bool write, unsigned ms, const char* what) {
  const auto since = Clock::now();
  for (;;) {
    long left = Left(ms, since);
    if (left == 0) throw ESocketError(what);
    // A 0 from Poll is not yet a time-out: the loop works out the time left again, and only that
    // decides.
    int ready = Poll(write, left);
    if (ready < 0) throw ESocketError(write ? "send failed" : "receive failed");
    if (ready > 0) return;
  }
}

bool TSocket::Send(const char* data, std::size_t size) {
  bool waited = false;
  while (size > 0) {
    long n = TrySend(data, size);
    if (n == kWouldBlock) {
      WaitFor(true, sendMs_, "send timed out");
      waited = true;
      continue;
    }
    // Taking 0 bytes counts as a failure too, since going on could loop forever without progress.
    if (n <= 0) throw ESocketError("send failed");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return waited;
}

std::size_t TSocket::Recv(char* data, std::size_t size) {
  for (;;) {
    long n = TryRecv(data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (n != kWouldBlock) throw ESocketError("receive failed");
    WaitFor(false, recvMs_, "receive timed out");
  }
}

void TSocket::WaitReadable() {
  WaitFor(false, recvMs_, "receive timed out");
}
