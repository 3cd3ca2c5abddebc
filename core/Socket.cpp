#include "Socket.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait. Then the call is tried anyway: a system may call a
// socket writable only once much of its buffer is free (Linux: a third), which
// on a slow link can take longer than a time-out while bytes move all along.
constexpr long kWaitSliceMs = 1000;

// Milliseconds left of `ms` since `since`; -1 for no limit.
long Left(unsigned ms, Clock::time_point since) {
  if (ms == 0) return -1;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  // With ms 5000 and 1200 spent, 3800 is left; 0 means the time has run out, which must stay
  // distinct from -1.
  return spent.count() >= ms ? 0 : static_cast<long>(ms - spent.count());
}

}  // namespace

int TSocket::WaitSome(bool write, unsigned ms, Clock::time_point since, const char* what) {
  const long left = Left(ms, since);
  if (left == 0) throw ESocketError(what);
  const int ready = Poll(write, left < 0 ? kWaitSliceMs : std::min(left, kWaitSliceMs));
  if (ready < 0) throw ESocketError(write ? "send failed" : "receive failed");
  return ready;
}

void TSocket::Send(const char* data, std::size_t size) {
  auto moved = Clock::now();
  while (size > 0) {
    long n = TrySend(data, size);
    if (n == kWouldBlock) {
      WaitSome(true, sendMs_, moved, "send timed out");
      continue;
    }
    if (n <= 0) throw ESocketError("send failed");
    data += n;
    size -= static_cast<std::size_t>(n);
    moved = Clock::now();
  }
}

std::size_t TSocket::Recv(char* data, std::size_t size) {
  const auto since = Clock::now();
  for (;;) {
    long n = TryRecv(data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (n != kWouldBlock) throw ESocketError("receive failed");
    WaitSome(false, recvMs_, since, "receive timed out");
  }
}

void TSocket::WaitReadable() {
  const auto since = Clock::now();
  while (WaitSome(false, recvMs_, since, "receive timed out") == 0) {
  }
}
