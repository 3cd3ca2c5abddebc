// The archiver's deflate: blocks deflated apart and joined give back the data,
// and the joined stream stays within the bound that decides on ZIP64 sizes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Deflate.h"

namespace {

std::vector<char> Random(size_t size) {
  std::mt19937 rng(5);
  std::vector<char> out(size);
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::vector<char> Text(size_t size) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon\n"};
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < size) out += kWords[rng() % 5];
  out.resize(size);
  return {out.begin(), out.end()};
}

// The file cut into blocks as the archiver cuts it, each deflated with the
// 32 KiB before it as its dictionary, and the outputs joined.
std::vector<char> Joined(const std::vector<char>& data) {
  Deflater deflater;
  std::vector<char> out;
  uint64_t blocks = BlockCount(data.size());
  for (uint64_t b = 0; b < blocks; ++b) {
    size_t start = static_cast<size_t>(b * kBlock);
    size_t length = std::min(kBlock, data.size() - start);
    size_t dictionary = std::min(kWindow, start);
    deflater.Start(data.data() + start - dictionary, dictionary);
    deflater.Compress(data.data() + start, length, b + 1 == blocks ? Z_FINISH : Z_SYNC_FLUSH, out);
  }
  return out;
}

std::vector<char> One(const std::vector<char>& data) {
  Deflater deflater;
  std::vector<char> out;
  deflater.Start();
  deflater.Compress(data.data(), data.size(), Z_FINISH, out);
  return out;
}

std::vector<char> Inflate(const std::vector<char>& deflated, size_t expected) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  std::vector<char> out(expected + 1);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // nothing after the final block
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

struct JoinCase {
  const char* name;
  std::vector<char> (*make)(size_t);
  size_t size;
};

class JoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTest, GivesBackTheDataWithinTheBound) {
  std::vector<char> data = GetParam().make(GetParam().size);
  std::vector<char> joined = Joined(data);
  EXPECT_EQ(Inflate(joined, data.size()), data);
  EXPECT_LE(joined.size(), DeflatedBound(data.size()));
  size_t one = One(data).size();
  EXPECT_LE(joined.size(), one + one / 1000 + 64);  // the blocks cost almost nothing
}

INSTANTIATE_TEST_SUITE_P(Files, JoinTest,
                         ::testing::Values(JoinCase{"empty", Random, 0},
                                           JoinCase{"one_byte", Random, 1},
                                           JoinCase{"random_one_block", Random, kBlock},
                                           JoinCase{"random_one_past", Random, kBlock + 1},
                                           JoinCase{"random_blocks", Random, 3 * kBlock + 12345},
                                           JoinCase{"text_one_past", Text, kBlock + 1},
                                           JoinCase{"text_blocks", Text, 5 * kBlock + 777}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Zip64Test, ChosenWhereEitherSizeCanReach4GiB) {
  struct {
    uint64_t size;
    bool zip64;
  } cases[] = {
      {0, false},
      {4'000'000'000ull, false},
      {0xFFFFFFFFull - 4096, true},  // fits, but its deflated form does not
      {0xFFFFFFFFull, true},
      {5'000'000'000ull, true},
  };
  for (const auto& c : cases) EXPECT_EQ(NeedsZip64(c.size), c.zip64) << c.size;
}

// Data that does not compress grows by deflate's stored-block headers; the
// growth of 8 MiB, scaled to 4 GiB, must lie within the bound's room.
TEST(Zip64Test, BoundHasRoomForTheGrowthOfA4GiBFile) {
  std::vector<char> data = Random(8 * kBlock);
  uint64_t growth = Joined(data).size() - data.size();
  uint64_t size = 0xFFFFFFFFull - 4096;
  EXPECT_GT(growth * 512, 4096u);  // a file just under 4 GiB deflates to more than 4 GiB
  EXPECT_LE(growth * 512, DeflatedBound(size) - size);
}

}  // namespace
