// The platform-neutral utility routines; built and run in both trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/TamselUtils.h"

namespace {

struct StampCase {
  const char* dateSep;
  const char* dateTimeSep;
  const char* timeSep;
  TDateTime when;
  const char* expected;
};

TEST(DateTimeStamp, FieldsSeparatorsAndPadding) {
  const StampCase cases[] = {
      {"-", "_", "-", {2011, 5, 17, 14, 3, 59, 250}, "2011-05-17_14-03-59"},
      // Milliseconds are dropped, never carried into the seconds.
      {"-", "_", "-", {2012, 1, 1, 0, 0, 0, 999}, "2012-01-01_00-00-00"},
      {"-", "_", "-", {2012, 12, 31, 23, 59, 59, 999}, "2012-12-31_23-59-59"},
      {"", "", "", {2011, 5, 17, 14, 3, 59, 0}, "20110517140359"},
      {"-", "_", "-", {987, 3, 4, 5, 6, 7, 0}, "0987-03-04_05-06-07"},
      {"-", "_", "-", {5, 1, 1, 0, 0, 0, 0}, "0005-01-01_00-00-00"},
      // Separators go in as they are: longer ones, and percent signs.
      {"--", " at ", "::", {2011, 5, 17, 14, 3, 59, 0}, "2011--05--17 at 14::03::59"},
      {"%d", "%s", "%%", {2011, 5, 17, 14, 3, 59, 0}, "2011%d05%d17%s14%%03%%59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeStamp(c.dateSep, c.dateTimeSep, c.timeSep, c.when), c.expected)
        << "expected " << c.expected;
  }
}

struct NumberCase {
  std::string text;
  std::int32_t expected;
};

TEST(StrToIntSafe, NumbersAndNonNumbers) {
  const NumberCase cases[] = {
      {"8080", 8080},
      {" 8 080 ", 8080},      // blanks around and inside
      {"\t 8080\r\n", 8080},  // control characters at the ends are cut
      {"80\t80", 0},          // a tab inside stays and spoils the number
      {"80a", 0},
      {"a80", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"000000000000000000042", 42},
      {"+17", 17},
      {"- 17", -17},
      {"+-17", 0},
      {"--17", 0},
      {"-", 0},
      {"+", 0},
      {"", 0},
      {"   ", 0},
      {"0", 0},
      {"$50", 80},
      {"0x1F", 31},
      {"0X1f", 31},
      {"x1F", 31},
      {"X1F", 31},
      {"-$10", -16},
      {"+0x10", 16},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"-$80000000", INT32_MIN},
      {"$7FFFFFFF", 2147483647},
      {"$000000000001", 1},  // leading zeros are not significant digits
      {"$100000000", 0},     // nine significant digits
      {"$", 0},
      {"0x", 0},
      {"-x", 0},
      {"$1G", 0},
      {"00x1F", 0},
      {"1x1F", 0},
      {"0x1F.0", 0},
      {"1e3", 0},
      {"\xD0\x9F", 0},  // a non-ASCII letter is no blank to cut
      {std::string("8\0"
                   "0",
                   3),
       0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToIntSafe(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

struct Tracked {
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() { ++*destroyed_; }
  int* destroyed_;
};

TEST(FreeObject, DestroysOnceAndClearsTheReference) {
  int destroyed = 0;
  Tracked* obj = new Tracked(&destroyed);
  EXPECT_TRUE(FreeObject(obj));
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(destroyed, 1);

  EXPECT_FALSE(FreeObject(obj));  // the second call finds nothing
  EXPECT_EQ(destroyed, 1);
}

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {
  explicit Derived(int* destroyed) : destroyed_(destroyed) {}
  ~Derived() override { ++*destroyed_; }
  int* destroyed_;
};

TEST(FreeObject, DestroysThroughABaseReference) {
  int destroyed = 0;
  Base* obj = new Derived(&destroyed);
  EXPECT_TRUE(FreeObject(obj));
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(destroyed, 1);
}

struct Throwing {
  ~Throwing() noexcept(false) { throw std::runtime_error("refused"); }
};

// The storage is gone after a throwing destructor, so the reference must not
// keep pointing at it: a second call would free it twice (ASan sees that).
TEST(FreeObject, ThrowingDestructorGivesFalseAndNoError) {
  Throwing* obj = new Throwing;
  bool result = true;
  EXPECT_NO_THROW(result = FreeObject(obj));
  EXPECT_FALSE(result);
  EXPECT_EQ(obj, nullptr);
  EXPECT_FALSE(FreeObject(obj));
}

}  // namespace
