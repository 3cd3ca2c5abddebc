// The capture's pure rules: the edge rule of the drag, the upload percentage,
// the link test and the capture file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/Background.h"
#include "capture/Main.h"
#include "core/TamselUtils.h"

namespace {

// Replays pointer positions through DragEdges and checks the selection they leave, then checks
// UploadPercent, IsWebLink and CaptureFileName against tables of expected results. Drag carries
// one Selection through all its moves, so each result depends on the moves before it. The random
// walk keeps its own Selection and checks only the order of the edges.
struct Selection {
  int left, right, top, bottom, lastX, lastY;
};

// What the overlay does with a press and the moves after it.
Selection Drag(int pressX, int pressY, const std::vector<std::pair<int, int>>& moves) {
  // Both edges start at the press, but the last position starts at 0, so the first move is
  // compared with 0 and not with the press. With a press at 50, a move to x = 0 counts as no
  // movement and leaves 50..50; a following 20 gives 20..50.
  Selection s{pressX, pressX, pressY, pressY, 0, 0};
  for (auto [x, y] : moves) {
    // The axes are independent. Nothing here assigns lastX, yet the cases expect the newest
    // position in it, so DragEdges has to update it along with the edges.
    DragEdges(x, s.lastX, s.left, s.right);
    DragEdges(y, s.lastY, s.top, s.bottom);
  }
  return s;
}

TEST(DragRule, EdgeCases) {
  struct Case {
    const char* name;
    int pressX, pressY;
    std::vector<std::pair<int, int>> moves;
    Selection want;
  } cases[] = {
      {"no move: 0 x 0", 400, 300, {}, {400, 400, 300, 300, 0, 0}},
      {"first move up-left of the press", 400, 300, {{390, 310}}, {390, 400, 300, 310, 390, 310}},
      {"first move right-down", 100, 100, {{150, 180}}, {100, 150, 100, 180, 150, 180}},
      {"first move at x = 0 leaves that axis", 50, 50, {{0, 60}}, {50, 50, 50, 60, 0, 60}},
      {"then judged against 0: pulls the near edge",
       50,
       50,
       {{0, 60}, {20, 60}},
       {20, 50, 50, 60, 20, 60}},
      {"jump across the near edge", 100, 0, {{150, 0}, {90, 0}}, {90, 150, 0, 0, 90, 0}},
      {"small steps back across the press",
       100,
       0,
       {{120, 0}, {101, 0}, {100, 0}, {99, 0}, {80, 0}},
       {80, 100, 0, 0, 80, 0}},
      {"one jump back across the press", 100, 0, {{150, 0}, {80, 0}}, {80, 150, 0, 0, 80, 0}},
      {"grow then shrink the far edge", 10, 10, {{60, 70}, {40, 30}}, {10, 40, 10, 30, 40, 30}},
      {"equal move changes nothing", 10, 10, {{60, 70}, {60, 70}}, {10, 60, 10, 70, 60, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selection got = Drag(c.pressX, c.pressY, c.moves);
    EXPECT_EQ(c.want.left, got.left);
    EXPECT_EQ(c.want.right, got.right);
    EXPECT_EQ(c.want.top, got.top);
    EXPECT_EQ(c.want.bottom, got.bottom);
    EXPECT_EQ(c.want.lastX, got.lastX);
    EXPECT_EQ(c.want.lastY, got.lastY);
    // Holds for every row, even after a jump back across the press: 100, 150, 80 ends as 80..150.
    EXPECT_LE(got.left, got.right);
    EXPECT_LE(got.top, got.bottom);
  }
}

TEST(DragRule, EdgesNeverCross) {
  // A walk over many pointer positions keeps left <= right and top <= bottom.
  std::uint32_t state = 7;
  Selection s{500, 500, 400, 400, 0, 0};
  for (int i = 0; i < 5000; ++i) {
    // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same walk on every run,
    // so a failure can be repeated.
    state = state * 1103515245u + 12345u;
    // x falls in 0..999 and, below, y in 0..799, both taken from the higher bits because the low
    // bits of such a generator repeat quickly.
    int x = static_cast<int>((state >> 8) % 1000);
    int y = static_cast<int>((state >> 18) % 800);
    DragEdges(x, s.lastX, s.left, s.right);
    DragEdges(y, s.lastY, s.top, s.bottom);
    // Stops at the first crossing, as later steps would start from broken edges.
    ASSERT_LE(s.left, s.right);
    ASSERT_LE(s.top, s.bottom);
  }
}

// The percentage is rounded down, and while busy it is one lower but not below 0: 1 of 3 gives 33,
// or 32 when busy. A maximum of 0 gives 0, and a count above the maximum is not capped: 1300 of
// 1000 gives 129.
TEST(UploadPercent, Rule) {
  struct Case {
    std::int64_t count, max;
    bool busy;
    int want;
  } cases[] = {
      {0, 0, true, 0},          {500, 0, true, 0},
      {0, 1000, true, 0},       {1000, 1000, true, 99},
      {1300, 1000, true, 129},  {1, 3, true, 32},
      {1000, 1000, false, 100}, {1, 3, false, 33},
      {999, 1000, true, 98},    {5000000000LL, 10000000000LL, true, 49},  // past 32 bits
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, UploadPercent(c.count, c.max, c.busy))
        << c.count << " of " << c.max << (c.busy ? " busy" : "");
}

// The scheme matches in any letter case and needs something after it. Blanks, control characters
// and quotes refuse the whole text; a leading blank is not trimmed away.
TEST(IsWebLink, OnlyPlainHttpAddresses) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"https://parvenza.net/s/abc.png", true},
      {"http://parvenza.net/x", true},
      {"HTTPS://PARVENZA.NET/X", true},
      {"https://", false},
      {"", false},
      {"ftp://host/x", false},
      {"file:///C:/Windows/notepad.exe", false},
      {"C:\\Windows\\notepad.exe", false},
      {"calc.exe", false},
      {"https://x/\" --new-option", false},
      {"https://x/a b", false},
      {"https://x/a\tb", false},
      {"https://x/a\r\n", false},
      {" https://x/a", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, IsWebLink(c.text)) << c.text;
}

TEST(CaptureFileName, StampExtensionAndFolder) {
  TDateTime at;
  at.Year = 2011;
  at.Month = 5;
  at.Day = 17;
  at.Hour = 14;
  at.Minute = 3;
  at.Second = 59;
  // Rounding would push the seconds past 59; the expected names show the milliseconds dropped.
  at.Millisecond = 999;
  // The extension brings its own dot, and an empty folder gives the bare name with no separator in
  // front.
  EXPECT_EQ("2011-05-17_14-03-59.png", CaptureFileName(".png", "", at));
  EXPECT_EQ("2011-05-17_14-03-59.jpg", CaptureFileName(".jpg", "", at));
  EXPECT_EQ("C:\\Shots\\2011-05-17_14-03-59.png", CaptureFileName(".png", "C:\\Shots", at));
  // A folder that ends with a separator still gets one more.
  EXPECT_EQ("C:\\Shots\\\\2011-05-17_14-03-59.jpg", CaptureFileName(".jpg", "C:\\Shots\\", at));
}

}  // namespace
