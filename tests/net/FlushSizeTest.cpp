// The size of the TLS output's socket writes against links made of a wire
// rate and a system buffer, on a clock of the test's own: large writes on a
// fast link within moments, and on a slow one no size that the buffer's way
// of taking writes could push up.
#include <gtest/gtest.h>

#include <algorithm>

#include "SocketTls.h"

namespace {

using Clock = TFlushSize::Clock;

struct TLinkCase {
  const char* Name;
  double Rate;    // bytes a second that the wire takes
  double Buffer;  // bytes the system holds
  bool Whole;     // takes a whole write while it has room (Windows may), or only what fits
  double Seconds;
  std::size_t Largest;  // the largest size allowed on the way
  std::size_t Final;    // the size at the end
};

std::ostream& operator<<(std::ostream& os, const TLinkCase& c) {
  return os << c.Name;
}

class FlushSizeTest : public ::testing::TestWithParam<TLinkCase> {};

TEST_P(FlushSizeTest, FollowsTheLink) {
  const TLinkCase& c = GetParam();
  const auto at = [](double seconds) {
    return Clock::time_point() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  TFlushSize size;
  size.Start(at(0));
  double now = 0;
  double held = 0;  // in the system's buffer
  std::size_t largest = 0;
  auto pass = [&](double seconds) {  // the wire drains the buffer meanwhile
    now += seconds;
    held = std::max(0.0, held - c.Rate * seconds);
  };
  while (now < c.Seconds) {
    const auto write = static_cast<double>(size.Size());
    pass(20e-6 + write / 2e9);  // the write's own cost
    if (c.Whole) {
      if (held >= c.Buffer) pass((held - c.Buffer) / c.Rate + 1e-3);
      held += write;
    } else {
      const double rest = std::max(0.0, held + write - c.Buffer);  // goes in as the wire drains
      held += write - rest;
      pass(rest / c.Rate);
      held += rest;
    }
    const std::size_t before = size.Size();
    size.Sent(size.Size(), at(now));
    ASSERT_LE(size.Size(), 2 * before) << "at " << now << " s";
    largest = std::max(largest, size.Size());
  }
  EXPECT_LE(largest, c.Largest);
  EXPECT_EQ(size.Size(), c.Final);
}

INSTANTIATE_TEST_SUITE_P(
    Links, FlushSizeTest,
    ::testing::Values(
        // 1 MiB within a tenth of a second, for good.
        TLinkCase{"fast", 800.0 * (1 << 20), 4 << 20, false, 0.1, TFlushSize::kMax,
                  TFlushSize::kMax},
        TLinkCase{"fast_whole_writes", 800.0 * (1 << 20), 64 << 10, true, 3, TFlushSize::kMax,
                  TFlushSize::kMax},
        // 24 KiB/s: a quarter second is one record.
        TLinkCase{"slow_small_buffer", 24 << 10, 128 << 10, false, 60, 48 << 10, TFlushSize::kMin},
        // Each write taken whole the moment there is room: the buffer and
        // one write count over a second or more, and the size stays small.
        TLinkCase{"slow_whole_writes", 24 << 10, 64 << 10, true, 120, 48 << 10, TFlushSize::kMin},
        // Linux fills a 2.8 MB buffer before the first wait, which looks
        // like a fast link for a moment; after one time-out's worth the
        // size is back at one record.
        TLinkCase{"slow_large_buffer", 24 << 10, 2.8e6, false, 60, 768 << 10, TFlushSize::kMin}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
