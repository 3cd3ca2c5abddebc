// The multipart body: boundary, part header names, block reading.
#include <gtest/gtest.h>

#include "HttpCharset.h"
#include "Multipart.h"
#include "NetTest.h"

namespace {

TEST(Multipart, Boundary) {
  EXPECT_EQ(MakeBoundary({2011, 5, 17, 14, 3, 59, 250}), "--------051711140359250");
  EXPECT_EQ(MakeBoundary({2009, 12, 1, 0, 0, 0, 7}), "--------120109000000007");
  EXPECT_EQ(TMultipartStream().Boundary().size(), 23u);
}

TEST(Multipart, NamesInThePartHeader) {
  const unsigned ru = 0x0419, uk = 0x0422, en = 0x0409;
  const char* otchet = "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82";  // "Отчёт"
  struct TCase {
    std::string name;
    unsigned lang;
    std::string sent;
  };
  const TCase cases[] = {
      {"2011-05-17_14-03-59.png", ru, "2011-05-17_14-03-59.png"},
      {"my shot 1.png", en, "my shot 1.png"},
      {std::string(otchet) + ".png", ru, "=?KOI8-R?B?79Teo9QucG5n?="},
      // Only the run of words that needs it is encoded, blanks inside it too.
      {std::string("a ") + otchet + " " + otchet + " b.png", ru,
       "a =?KOI8-R?B?79Teo9Qg79Teo9Q=?= b.png"},
      {std::string(otchet) + ".png", uk, "=?windows-1251?B?zvL3uPIucG5n?="},
      {"caf\xc3\xa9 1.png", en, "=?ISO-8859-1?Q?caf=E9?= 1.png"},
      {"x\ty.png", en, "=?ISO-8859-1?Q?x=09y=2Epng?="},
  };
  for (const TCase& c : cases) EXPECT_EQ(EncodeHeaderName(c.name, c.lang), c.sent) << c.name;

  const std::pair<unsigned, const char*> labels[] = {
      {0x0411, "=?ISO-2022-JP?B?"}, {0x0412, "=?csEUCKR?B?"}, {0x0804, "=?GB2312?B?"},
      {0x1004, "=?GB2312?B?"},      {0x0404, "=?Big5?B?"},    {0x0C04, "=?Big5?B?"},
  };
  for (const auto& [lang, label] : labels)
    EXPECT_EQ(EncodeHeaderName("\xe4\xb8\xad.png", lang).rfind(label, 0), 0u) << lang;
}

// A long name becomes several encoded words of at most 75 characters that
// together give the whole name.
TEST(Multipart, LongNamesAreSplitIntoWords) {
  std::string name;
  for (int i = 0; i < 60; ++i) name += "\xd0\xb6";  // "ж" x 60
  std::string sent = EncodeHeaderName(name, 0x0419);
  std::string koi8;
  std::size_t at = 0;
  int words = 0;
  while (at < sent.size()) {
    std::size_t end = sent.find(' ', at);
    if (end == std::string::npos) end = sent.size();
    std::string word = sent.substr(at, end - at);
    EXPECT_LE(word.size(), 75u);
    ASSERT_EQ(word.rfind("=?KOI8-R?B?", 0), 0u);
    koi8 += word.substr(11, word.size() - 13);
    ++words;
    at = end + 1;
  }
  EXPECT_GT(words, 1);
  // 60 KOI8-R bytes of 0xD6: Base64 in 3-byte groups, split between them.
  EXPECT_EQ(sent.find("1tbW"), 11u);
}

TEST(Multipart, BodyIsStreamedInBlocks) {
  std::string content(100000, 'z');
  std::string file = WriteTempFile("dir-name-dropped.bin", content);
  TMultipartStream stream(kBoundary);
  stream.AddFile("uploadedfiles", file, "application/octet-stream");
  std::string expected = ExpectedPost(1, "/", "uploadedfiles", "dir-name-dropped.bin", content);
  expected.erase(0, expected.find("\r\n\r\n") + 4);
  ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(expected.size()));
  std::string body;
  std::vector<char> block(32768);
  std::vector<std::size_t> sizes;
  while (std::size_t n = stream.Read(block.data(), block.size())) {
    sizes.push_back(n);
    body.append(block.data(), n);
  }
  EXPECT_EQ(body, expected);
  std::size_t last = expected.size() - 3 * 32768;
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32768, 32768, 32768, last}));
  RemoveFile(file);
}

TEST(Multipart, MissingFileThrows) {
  TMultipartStream stream(kBoundary);
  EXPECT_ANY_THROW(
      stream.AddFile("f", WriteTempFile("a", "") + "-gone", "application/octet-stream"));
}

TEST(Multipart, FileNameWithoutFolder) {
  EXPECT_EQ(ExtractFileName("C:\\Users\\me\\shot.png"), "shot.png");
  EXPECT_EQ(ExtractFileName("/tmp/a b.zip"), "a b.zip");
  EXPECT_EQ(ExtractFileName("plain.png"), "plain.png");
}

#ifndef _WIN32
// A file that shrinks while it is sent must not give a short body under a
// longer Content-Length (on Windows the share mode keeps writers out).
TEST(Multipart, FileShrinkingWhileSentFails) {
  std::string file = WriteTempFile("s.bin", std::string(70000, 's'));
  TMultipartStream stream(kBoundary);
  stream.AddFile("f", file, "application/octet-stream");
  FILE* f = std::fopen(file.c_str(), "wb");  // truncates
  std::fclose(f);
  std::vector<char> block(32768);
  EXPECT_ANY_THROW({
    while (stream.Read(block.data(), block.size()) > 0) {
    }
  });
  RemoveFile(file);
}
#endif

}  // namespace
