// Reading answers from scripted pieces of bytes, as receives hand them over:
// status, kept body, read events, and where reading must fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "HttpProxy.h"
#include "HttpReader.h"
#include "NetTest.h"

namespace {

// Hands out the pieces one receive at a time (cut to the receive's size).
TRecvFunction Pieces(std::vector<std::string> pieces) {
  // Held by shared pointer because a std::function copies its target; copies must continue from
  // the same position rather than replay the pieces.
  auto state =
      std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(pieces), 0);
  return [state](char* data, std::size_t size) -> std::size_t {
    // A return of 0 means the connection has closed, so empty pieces are skipped instead of being
    // handed out as a false end.
    auto& [list, at] = *state;
    while (at < list.size() && list[at].empty()) ++at;
    if (at == list.size()) return 0;
    // One receive never joins two pieces. What does not fit stays at the front for the next call:
    // a piece of 40,000 bytes read with room for 32,768 leaves 7,232.
    std::size_t n = std::min(size, list[at].size());
    std::copy_n(list[at].data(), n, data);
    list[at].erase(0, n);
    return n;
  };
}

// One answer and what reading it must give. Code is -1 when no status line was accepted; it can be
// 200 with Ok false when the fault comes later, in the headers or the body.
struct TReadCase {
  const char* Name;
  std::vector<std::string> Pieces;
  int Code;
  bool Ok;  // head and body read without an error
  std::string Body;
  std::vector<std::string> Events;
};

// Lets a failing case print its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const TReadCase& c) {
  return os << c.Name;
}

class ReaderTest : public ::testing::TestWithParam<TReadCase> {};

// Reads head and then body as the client would, recording events on the way. A false return from
// ReadAnswerHead and an EHttpError both count as a failed read; an exception of another type fails
// the test.
TEST_P(ReaderTest, Answer) {
  const TReadCase& c = GetParam();
  THttpReader reader(Pieces(c.Pieces));
  THttpAnswer answer;
  std::string body;
  std::vector<std::string> events;
  bool ok = false;
  try {
    if (ReadAnswerHead(reader, answer, false)) {
      ReadAnswerBody(
          reader, answer, &body,
          [&](TWorkMode m, std::int64_t n) { events.push_back(EventText(true, m, n)); },
          [&](TWorkMode m, std::int64_t n) { events.push_back(EventText(false, m, n)); });
      ok = true;
    }
  } catch (const EHttpError&) {
  }
  // Checked after failures too: "closed_in_headers" expects 200, since the status line was read
  // before the connection ended.
  EXPECT_EQ(answer.StatusCode, c.Code);
  EXPECT_EQ(ok, c.Ok);
  // What a failed read leaves in the body is not specified, so it is not compared.
  if (c.Ok) {
    EXPECT_EQ(body, c.Body);
  }
  // Compared in failed cases as well, which pins down how far reading got.
  EXPECT_EQ(events, c.Events);
}

// Only the status line, so each case adds its headers and the blank line itself; kChunked below is
// a complete head.
const std::string k200 = "HTTP/1.0 200 OK\r\n";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Makes n short header lines to probe the limit on their number: 255 are accepted and 256 are
// refused.
std::string Headers(int n) {
  std::string h;
  for (int i = 0; i < n; ++i) h += "X: " + std::to_string(i) + "\r\n";
  return h;
}

// 100,000 body bytes arriving at once: the first receive brings the head and
// the start of the body, then receives of at most 32,768 bytes.
TReadCase BigBody() {
  // This head is 43 bytes long, so the first receive of 32,768 bytes brings 32,725 bytes of body.
  // The reads are then reported at 32725, 65493, 98261 and 100000.
  std::string head = k200 + "Content-Length: 100000\r\n\r\n";
  std::string data(100000, 'b');
  std::int64_t first = 32768 - static_cast<std::int64_t>(head.size());
  std::vector<std::string> events{"begin read 100000"};
  for (std::int64_t n = first; n < 100000; n += 32768)
    events.push_back("read " + std::to_string(n));
  // The last receive is a short one, so its total is added apart from the loop's full steps.
  events.push_back("read 100000");
  return {"big_body_in_pieces", {head + data}, 200, true, data, events};
}

// With a length, surplus bytes are neither kept nor counted: "world!!" ends the body at 10.
// Chunked totals count the framing as well: "5\r\nhello\r\n" is 10 bytes. A piece is reported once
// it has been used, so one with a malformed chunk gives no read event, while "a\r\nabc" gives
// "read 6" before the missing rest fails. A body cut short of its announced length still succeeds,
// but a cut chunked one does not. The long header lines test the limit of 16,384 characters, "X: "
// included.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderTest,
    ::testing::Values(
        TReadCase{"length_with_head",
                  {k200 + "Content-Length: 5\r\n\r\nhello"},
                  200,
                  true,
                  "hello",
                  {"begin read 5", "read 5"}},
        TReadCase{"length_in_pieces",
                  {k200 + "Content-Length: 10\r\n\r\nhel", "lo", "world!!"},
                  200,
                  true,
                  "helloworld",
                  {"begin read 10", "read 3", "read 5", "read 10"}},
        TReadCase{"length_zero", {k200 + "Content-Length: 0\r\n\r\n"}, 200, true, "", {}},
        TReadCase{"no_content",
                  {"HTTP/1.0 204 No Content\r\nContent-Length: 3\r\n\r\nabc"},
                  204,
                  true,
                  "",
                  {}},
        TReadCase{"until_close",
                  {k200 + "\r\nab", "cd"},
                  200,
                  true,
                  "abcd",
                  {"begin read 0", "read 2", "read 4"}},
        TReadCase{"until_close_nothing", {k200 + "\r\n"}, 200, true, "", {"begin read 0"}},
        TReadCase{"length_cut_short",
                  {k200 + "Content-Length: 10\r\nX: y\r\n\r\nabc"},
                  200,
                  true,
                  "abc",
                  {"begin read 10", "read 3"}},
        TReadCase{"lf_only_lines",
                  {"HTTP/1.0 200 OK\nContent-Length: 2\n\nok"},
                  200,
                  true,
                  "ok",
                  {"begin read 2", "read 2"}},
        // 10 bytes with the first piece, 20 with the second.
        TReadCase{"chunked",
                  {kChunked + "5\r\nhello\r\n", "6;x=y\r\n world\r\n0\r\n\r\n"},
                  200,
                  true,
                  "hello world",
                  {"begin read 0", "read 10", "read 30"}},
        TReadCase{"chunked_trailer",
                  {kChunked + "2\r\nok\r\n0\r\nX-T: 1\r\n\r\n"},
                  200,
                  true,
                  "ok",
                  {"begin read 0", "read 20"}},
        TReadCase{"chunked_with_length",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: "
                   "chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n"},
                  200,
                  true,
                  "0123456789",
                  {"begin read 0", "read 20"}},
        TReadCase{"chunked_cut_short",
                  {kChunked + "a\r\nabc"},
                  200,
                  false,
                  "",
                  {"begin read 0", "read 6"}},
        TReadCase{"chunk_size_not_hex", {kChunked + "zz\r\n"}, 200, false, "", {"begin read 0"}},
        TReadCase{"chunk_size_too_big",
                  {kChunked + "fffffffffffffffff\r\n"},
                  200,
                  false,
                  "",
                  {"begin read 0"}},
        TReadCase{"chunk_without_line_end",
                  {kChunked + "2\r\nokXX0\r\n\r\n"},
                  200,
                  false,
                  "",
                  {"begin read 0"}},
        TReadCase{"continue_skipped",
                  {"HTTP/1.1 100 Continue\r\nX: 1\r\n\r\n", k200 + "Content-Length: 1\r\n\r\n!"},
                  200,
                  true,
                  "!",
                  {"begin read 1", "read 1"}},
        TReadCase{"not_a_status_line", {"ICY 200 OK\r\n\r\n"}, -1, false, "", {}},
        TReadCase{"no_code", {"HTTP/1.0 OK\r\n\r\n"}, -1, false, "", {}},
        TReadCase{"nothing", {}, -1, false, "", {}},
        TReadCase{"closed_in_headers", {k200 + "Content-Length: 2\r\n"}, 200, false, "", {}},
        TReadCase{"bad_length", {k200 + "Content-Length: 12x\r\n\r\nabc"}, 200, false, "", {}},
        TReadCase{"conflicting_lengths",
                  {k200 + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
                  200,
                  false,
                  "",
                  {}},
        TReadCase{"line_16384",
                  {k200 + "X: " + std::string(16381, 'a') + "\r\nContent-Length: 1\r\n\r\n!"},
                  200,
                  true,
                  "!",
                  {"begin read 1", "read 1"}},
        TReadCase{"line_16385",
                  {k200 + "X: " + std::string(16382, 'a') + "\r\n\r\n"},
                  200,
                  false,
                  "",
                  {}},
        TReadCase{
            "line_16385_unended", {k200 + "X: " + std::string(20000, 'a')}, 200, false, "", {}},
        TReadCase{"status_line_too_long",
                  {"HTTP/1.0 200 " + std::string(16384, 'a') + "\r\n\r\n"},
                  -1,
                  false,
                  "",
                  {}},
        TReadCase{"headers_255",
                  {k200 + Headers(255) + "\r\nok"},
                  200,
                  true,
                  "ok",
                  {"begin read 0", "read 2"}},
        TReadCase{"headers_256", {k200 + Headers(256) + "\r\nok"}, 200, false, "", {}}, BigBody()),
    [](const auto& info) { return std::string(info.param.Name); });

// A body ends the read once it would pass kMaxBody (an announced length
// above it before any byte); the receives stop there. A dropped body, as of
// an error answer or a proxy's refusal, is bounded the same way.
TEST(Reader, BodyIsBounded) {
  // One byte over the bound; used twice in a row where the answer should go on well past the point
  // at which reading has to stop.
  const std::string more(kMaxBody + 1, 'x');
  const std::string exact(kMaxBody, 'x');
  std::string chunked;
  // Each chunk carries 0x8000 (32,768) bytes, and the loop runs while n is at most kMaxBody, so
  // the payload always ends above the bound. No closing zero chunk follows, so these answers never
  // end normally.
  for (std::size_t n = 0; n <= kMaxBody; n += 0x8000)
    chunked += "8000\r\n" + more.substr(0, 0x8000) + "\r\n";
  // `keep` false reads the body without storing it, and `ok` false means that EBodyTooLong is
  // expected.
  struct TCase {
    const char* name;
    std::string answer;
    bool keep;
    bool ok;
  };
  const TCase cases[] = {
      {"length_at_bound", k200 + "Content-Length: " + std::to_string(kMaxBody) + "\r\n\r\n" + exact,
       true, true},
      {"length_over_bound",
       k200 + "Content-Length: " + std::to_string(kMaxBody + 1) + "\r\n\r\n" + more, true, false},
      {"until_close_at_bound", k200 + "\r\n" + exact, true, true},
      {"until_close_over_bound", k200 + "\r\n" + more + more, true, false},
      {"chunked_over_bound", kChunked + chunked, true, false},
      {"dropped_at_bound", k200 + "\r\n" + exact, false, true},
      {"dropped_until_close_over_bound", k200 + "\r\n" + more + more, false, false},
      {"dropped_length_over_bound",
       k200 + "Content-Length: " + std::to_string(kMaxBody + 1) + "\r\n\r\n" + more, false, false},
      {"dropped_chunked_over_bound", kChunked + chunked, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts the bytes the reader really took, which shows whether it stopped receiving or merely
    // reported an error after reading everything.
    std::size_t handed = 0;
    TRecvFunction pieces = Pieces({c.answer});
    // Captures `pieces` and `handed` by reference, so both are declared before the reader and
    // outlive it.
    THttpReader reader([&](char* data, std::size_t size) {
      std::size_t n = pieces(data, size);
      handed += n;
      return n;
    });
    THttpAnswer answer;
    // The body cannot be read without the head's fields, so a failure here ends the test at once.
    ASSERT_TRUE(ReadAnswerHead(reader, answer, false));
    std::string body;
    std::int64_t readCount = 0;
    bool ok = true;
    // Only EBodyTooLong counts as the expected refusal; an error of another kind escapes and fails
    // the test.
    try {
      // A null body pointer selects dropping. The callback gets running totals, so keeping the
      // latest value is enough.
      ReadAnswerBody(reader, answer, c.keep ? &body : nullptr, nullptr,
                     [&](TWorkMode, std::int64_t n) { readCount = n; });
    } catch (const EBodyTooLong&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok);
    // The bound may be noticed only after a piece has arrived, so an overshoot of one piece is
    // allowed. When the body is dropped, the string stays empty and this holds trivially.
    EXPECT_LE(body.size(), kMaxBody + kMaxPiece);
    if (c.ok) {
      // An answer within the bound must be consumed to its last byte.
      EXPECT_EQ(handed, c.answer.size());
    } else {
      // The index of "\r\n\r\n" plus 4 is the size of the head. Beyond it the reader may take the
      // bound and two more pieces, which still falls short of draining an endless answer.
      EXPECT_LE(handed, c.answer.find("\r\n\r\n") + 4 + kMaxBody + 2 * kMaxPiece);
      // Stays 0 when the announced length is refused before reading starts. The cast avoids
      // comparing signed with unsigned.
      EXPECT_LE(static_cast<std::size_t>(readCount), kMaxBody + kMaxPiece);
    }
  }
}

// The protocol name matches in either case and the reason text may be missing, but exactly one
// space must precede the code. A number too large for an int gives -1 rather than a wrapped value.
TEST(Reader, StatusCode) {
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.0 200 OK", 200},
      {"HTTP/1.1 404", 404},
      {"http/1.0 302 Found", 302},
      {"HTTP/1.0 abc d", -1},
      {"HTTP/1.0", -1},
      {"HTTP/1.0  200 OK", -1},
      {"ICY 200 OK", -1},
      {"", -1},
      {"HTTP/1.0 99999999999 x", -1},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(ParseStatusCode(line), code) << line;
}

// One reply to a CONNECT. Trailing is true when bytes follow the head of a 2xx reply, as "xx" does
// in "bytes_after_200"; they are not read as a body and raise no events.
struct TProxyReplyCase {
  const char* Name;
  std::vector<std::string> Pieces;
  int Code;
  bool OffersBasic;
  bool KeepOpen;
  bool Trailing;
  std::vector<std::string> Events;
};

std::ostream& operator<<(std::ostream& os, const TProxyReplyCase& c) {
  return os << c.Name;
}

class ProxyReplyTest : public ::testing::TestWithParam<TProxyReplyCase> {};

// Reads one reply and checks the fields by which the client chooses between starting TLS,
// answering a challenge and giving up. A connection that closes without a byte gives code -1 and
// no exception.
TEST_P(ProxyReplyTest, Reply) {
  const TProxyReplyCase& c = GetParam();
  THttpReader reader(Pieces(c.Pieces));
  std::vector<std::string> events;
  TProxyReply reply = ReadProxyReply(
      reader, [&](TWorkMode m, std::int64_t n) { events.push_back(EventText(true, m, n)); },
      [&](TWorkMode m, std::int64_t n) { events.push_back(EventText(false, m, n)); });
  EXPECT_EQ(reply.StatusCode, c.Code);
  EXPECT_EQ(reply.OffersBasic, c.OffersBasic);
  EXPECT_EQ(reply.KeepOpen, c.KeepOpen);
  EXPECT_EQ(reply.Trailing, c.Trailing);
  EXPECT_EQ(events, c.Events);
}

// Only the status line here, so that cases can add their own headers.
const std::string k407 = "HTTP/1.0 407 Proxy Authentication Required\r\n";

INSTANTIATE_TEST_SUITE_P(
    Reader, ProxyReplyTest,
    ::testing::Values(
        TProxyReplyCase{"established",
                        {"HTTP/1.0 200 Connection established\r\n\r\n"},
                        200,
                        false,
                        false,
                        false,
                        {}},
        TProxyReplyCase{"empty_first_line", {"\r\n"}, 200, false, false, false, {}},
        TProxyReplyCase{
            "bytes_after_200", {"HTTP/1.0 200 OK\r\n\r\nxx"}, 200, false, false, true, {}},
        TProxyReplyCase{"nothing", {}, -1, false, false, false, {}},
        TProxyReplyCase{
            "basic",
            {k407 + "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 3\r\n\r\nabc"},
            407,
            true,
            false,
            false,
            {"begin read 3", "read 3"}},
        TProxyReplyCase{"basic_kept",
                        {k407 + "Proxy-Authenticate: basic\r\nProxy-Connection: "
                                "Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
                        407,
                        true,
                        true,
                        false,
                        {}},
        TProxyReplyCase{
            "http11_kept",
            {"HTTP/1.1 407 P\r\nProxy-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n"},
            407,
            true,
            true,
            false,
            {}},
        TProxyReplyCase{"http11_close",
                        {"HTTP/1.1 407 P\r\nProxy-Authenticate: Basic\r\nConnection: "
                         "close\r\nContent-Length: 0\r\n\r\n"},
                        407,
                        true,
                        false,
                        false,
                        {}},
        TProxyReplyCase{"basic_among_others",
                        {k407 + "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate, Basic "
                                "realm=\"a,b\"\r\n\r\n"},
                        407,
                        true,
                        false,
                        false,
                        {"begin read 0"}},
        TProxyReplyCase{"digest_only",
                        {k407 + "Proxy-Authenticate: Digest realm=\"Basic\", basic=1\r\n\r\n"},
                        407,
                        false,
                        false,
                        false,
                        {"begin read 0"}},
        TProxyReplyCase{"forbidden",
                        {"HTTP/1.0 403 Forbidden\r\n\r\nno", " way"},
                        403,
                        false,
                        false,
                        false,
                        {"begin read 0", "read 2", "read 6"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A reply that has begun but whose head never completes must throw, unlike the silent close that
// gives -1.
TEST(Reader, ProxyReplyThatBreaksOffThrows) {
  // The first reply ends before its blank line; the second has a header line of 17,003 characters,
  // above the limit of 16,384.
  for (std::string bytes : {k407 + "Content-Length: 2\r\n",
                            std::string("HTTP/1.0 403 x\r\nX: ") + std::string(17000, 'a')}) {
    THttpReader reader(Pieces({bytes}));
    EXPECT_THROW(ReadProxyReply(reader, nullptr, nullptr), EHttpError);
  }
}

}  // namespace
