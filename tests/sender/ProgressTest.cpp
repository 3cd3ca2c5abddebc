// The percentage rule of PVPost's window: what its bar and caption show for
// the counts the upload reports.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "sender/Main.h"

namespace {

// Compares ProgressPercent with a table of counts, totals and whether the link is shown, one test
// per row. The rows cover the missing or negative total, truncation, counts beyond the total and
// products that need 64 bits.
struct ProgressCase {
  const char* name;
  std::int64_t count;
  std::int64_t countMax;
  bool linkShown;
  std::int32_t percent;
};

constexpr std::int64_t kGiB = 1024ll * 1024 * 1024;

// The quotient is cut to a whole number and lowered by one until the link is shown: 1 of 3 gives
// 33, then 32. The result does not go below 0, so 1 of 1000 stays 0, but it has no upper limit:
// 3000 of 1000 gives 299.
const ProgressCase kCases[] = {
    {"no total yet", 0, 0, false, 0},
    {"a count but no total", 500, 0, false, 0},
    {"no total, link shown", 5, 0, true, 0},
    {"nothing sent yet", 0, 1000, false, 0},
    {"all sent, no link yet", 1000, 1000, false, 99},
    {"one of three, truncated then one less", 1, 3, false, 32},
    {"two of three", 2, 3, false, 65},
    {"a sliver", 1, 1000, false, 0},
    {"success with a link", 100, 100, true, 100},
    {"success with an empty body", 100, 100, false, 99},
    {"count above the total", 3000, 1000, false, 299},
    {"count above the total, link shown", 3000, 1000, true, 300},
    {"large file, 64-bit product", 3 * kGiB, 4 * kGiB, false, 74},
    {"large file, all sent", 5 * kGiB, 5 * kGiB, false, 99},
    {"negative total", 10, -1, false, 0},
    {"negative count", -10, 100, true, 0},
};

class Progress : public testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, FollowsThePercentageRule) {
  const ProgressCase& c = GetParam();
  EXPECT_EQ(ProgressPercent(c.count, c.countMax, c.linkShown), c.percent);
}

INSTANTIATE_TEST_SUITE_P(Table, Progress, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProgressCase>& info) {
                           std::string name;
                           // GoogleTest accepts letters, digits and underscores in test names, so
                           // blanks and commas are replaced.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
