// The exchange on the wire: the service answers scripted bytes over TLS; the
// client must have sent exactly the expected bytes, reported these events and
// ended with this result.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "HttpCharset.h"
#include "Multipart.h"
#include "NetTest.h"
#include "ScriptServer.h"
#include "Socket.h"
#include "TestCerts.h"

namespace {

// Posts temp files to a scripted TLS server on localhost and checks three results: the bytes the
// server received, the progress events and the code and text handed back. A typical test writes
// the file, starts a TScriptServer whose script plays the service, calls PostFile with the
// server's port, then compares Connections with a request built by hand or by ExpectedPost. Tables
// drive the answers and bodies; failures, TLS versions, long answers and stalls have their own
// scripts. The scripts get a short time-out, and their pauses are chosen around it.
const std::string kLink = "https://parvenza.net/abcde";

// Reads the request over TLS and answers `reply`.
TScriptServer::Script Service(std::string reply, ssl_ctx_st* ctx = TestCerts().Localhost) {
  // The script runs after Service has returned, so it holds its own copy of the reply. The context
  // is held as a bare pointer and must outlive the server. After a failed handshake nothing is
  // read or sent.
  return [reply, ctx](TServerConn& conn, int) {
    if (!conn.StartTls(ctx)) return;
    conn.ReadRequest();
    conn.Send(reply);
  };
}

std::string Url(std::uint16_t port, const std::string& path = "/app.php") {
  return "https://localhost:" + std::to_string(port) + path;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  // The first list is taken by value, so the appended events never reach the caller's list.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One scripted answer and what PostFile must make of it. ReadEvents lists the events after the
// write events alone, since those depend on the body size and are worked out in the test.
struct TAnswerCase {
  const char* Name;
  std::string Reply;
  int Code;
  std::string Text;
  std::vector<std::string> ReadEvents;
};

// GoogleTest prints a failing parameter through this operator; without it the message would show
// the object's raw bytes.
std::ostream& operator<<(std::ostream& os, const TAnswerCase& c) {
  return os << c.Name;
}

class AnswerTest : public ::testing::TestWithParam<TAnswerCase> {};

TEST_P(AnswerTest, ServiceAnswer) {
  const TAnswerCase& c = GetParam();
  // The content holds a byte above 0x7F, both kinds of line end and 0x1A, so a text-mode read or a
  // line-end conversion on the way would change the received bytes.
  const std::string content = "\x89PNG\r\n\x1a\n-data-";
  std::string file = WriteTempFile("shot.png", content);
  TScriptServer server(Service(c.Reply));

  TPostResult r = PostFile(Url(server.Port(), "/pvgrab/scrip.php?f=png"), file);

  EXPECT_EQ(r.Code, c.Code);
  EXPECT_EQ(r.Text, c.Text);
  std::string expected =
      ExpectedPost(server.Port(), "/pvgrab/scrip.php?f=png", "userfile", "shot.png", content);
  // The body starts after the first blank line. find returns where those four bytes begin, so they
  // are taken off as well: a request of 300 bytes with the blank line at 196 has a body of 100.
  // The header comes first, so blank lines inside the file cannot mislead the search.
  std::int64_t bodySize =
      static_cast<std::int64_t>(expected.size() - expected.find("\r\n\r\n") - 4);
  EXPECT_EQ(r.Events, Concat(WriteEvents(bodySize), c.ReadEvents));
  auto received = server.Connections(1);
  // This has to be an ASSERT, as the next check indexes the first connection. A client that
  // retried or followed the redirect to this server would show up as a further connection.
  ASSERT_EQ(received.size(), 1u) << "one request, never a second";
  EXPECT_EQ(received[0], expected);
  RemoveFile(file);
}

// One character more than 16 KiB. With "X-Long: " in front the header line has 16,393 characters,
// and its case expects the status to be kept but no text and no read events.
const std::string kLongLine(16385, 'a');
// ManyHeaders(2) gives the lines X-H0 and X-H1. The two limit cases add Content-Length to these,
// so they stand for 255 lines, which are accepted, and 256, which are not; the status line is not
// counted.
std::string ManyHeaders(int n) {
  std::string h;
  for (int i = 0; i < n; ++i) h += "X-H" + std::to_string(i) + ": v\r\n";
  return h;
}

// "begin read" carries the announced length, or 0 where there is none, and "read" counts body
// bytes as they arrive, framing included: in chunked_cut_short "1a", its line end and "http:" make
// 4 + 5 = 9. Text is expected for code 200 alone. A body cut short against Content-Length still
// yields its text, while a cut chunked one yields none. In charset_1251 three bytes become six,
// since the text is handed back as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Wire, AnswerTest,
    ::testing::Values(
        TAnswerCase{
            "link",
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 26\r\n\r\n" + kLink,
            200,
            kLink,
            {"begin read 26", "read 26"}},
        TAnswerCase{"length_zero", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 200, "", {}},
        TAnswerCase{"until_close",
                    "HTTP/1.0 200 OK\r\n\r\n" + kLink,
                    200,
                    kLink,
                    {"begin read 0", "read 26"}},
        TAnswerCase{"until_close_empty", "HTTP/1.0 200 OK\r\n\r\n", 200, "", {"begin read 0"}},
        // 10 + 11 + 5 bytes with the chunk framing.
        TAnswerCase{"chunked",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                    "chunked\r\n\r\n5\r\nhttp:\r\n6\r\n//x/1a\r\n0\r\n\r\n",
                    200,
                    "http://x/1a",
                    {"begin read 0", "read 26"}},
        TAnswerCase{
            "no_content", "HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, "", {}},
        TAnswerCase{"redirect",
                    "HTTP/1.0 302 Found\r\nLocation: "
                    "https://localhost/elsewhere\r\nContent-Length: 5\r\n\r\nmoved",
                    302,
                    "",
                    {"begin read 5", "read 5"}},
        TAnswerCase{"server_auth",
                    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n",
                    401,
                    "",
                    {"begin read 0"}},
        TAnswerCase{"server_error",
                    "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops",
                    500,
                    "",
                    {"begin read 4", "read 4"}},
        TAnswerCase{"continue_first",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
                    200,
                    "ok",
                    {"begin read 2", "read 2"}},
        TAnswerCase{"not_a_status_line", "<html>hello</html>\r\n\r\n", -1, "", {}},
        TAnswerCase{"closed_after_request", "", -1, "", {}},
        TAnswerCase{"header_line_too_long",
                    "HTTP/1.0 200 OK\r\nX-Long: " + kLongLine + "\r\n\r\nbody",
                    200,
                    "",
                    {}},
        TAnswerCase{"header_lines_255",
                    "HTTP/1.0 200 OK\r\n" + ManyHeaders(254) + "Content-Length: 2\r\n\r\nok",
                    200,
                    "ok",
                    {"begin read 2", "read 2"}},
        TAnswerCase{"header_lines_256",
                    "HTTP/1.0 200 OK\r\n" + ManyHeaders(255) + "Content-Length: 2\r\n\r\nok",
                    200,
                    "",
                    {}},
        TAnswerCase{"length_cut_short",
                    "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + kLink,
                    200,
                    kLink,
                    {"begin read 100", "read 26"}},
        TAnswerCase{"chunked_cut_short",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nhttp:",
                    200,
                    "",
                    {"begin read 0", "read 9"}},
        TAnswerCase{"charset_1251",
                    "HTTP/1.0 200 OK\r\nContent-Type: text/plain; "
                    "charset=windows-1251\r\nContent-Length: 3\r\n\r\n\xcf\xf0\xe8",
                    200,
                    "\xd0\x9f\xd1\x80\xd0\xb8",
                    {"begin read 3", "read 3"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The whole request of the common case, byte for byte.
TEST(Wire, RequestBytes) {
  std::string file = WriteTempFile("2011-05-17_14-03-59.png", "PNGDATA");
  TScriptServer server(Service("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  // The field name is given here, while the table tests leave it out and expect "userfile".
  TPostResult r = PostFile(Url(server.Port()), file, "uploadedfiles");
  EXPECT_EQ(r.Code, 200);
  const std::string port = std::to_string(server.Port());
  // The 232 bytes of the body are 194 for the part's header with its blank line, 7 of data with a
  // 2-byte line end, and 29 for the closing line. The delimiter lines carry two dashes more than
  // the boundary in the header, ten instead of eight, and the last one ends with another two.
  const std::string expected =
      "POST /app.php HTTP/1.0\r\n"
      "Content-Type: multipart/form-data; boundary=--------051711140359250\r\n"
      "Content-Length: 232\r\n"
      "Host: localhost:" +
      port +
      "\r\n"
      "Accept: text/html, */*\r\n"
      "Accept-Encoding: identity\r\n"
      "User-Agent: Mozilla/5.0 Compatible\r\n"
      "\r\n"
      "----------051711140359250\r\n"
      "Content-Disposition: form-data; name=\"uploadedfiles\"; "
      "filename=\"2011-05-17_14-03-59.png\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: binary\r\n"
      "\r\n"
      "PNGDATA\r\n"
      "----------051711140359250--\r\n";
  // at() throws when no connection was recorded, which fails the test instead of reading past the
  // end of the list.
  EXPECT_EQ(server.Connections(1).at(0), expected);
  EXPECT_EQ(r.Events,
            (std::vector<std::string>{"begin write 232", "write 232", "begin read 2", "read 2"}));
  RemoveFile(file);
}

// Bodies and names: the body's blocks and what stands between the quotes.
struct TBodyCase {
  const char* Name;
  std::string FileName;
  std::int64_t BodySize;  // -1: whatever the content gives
  // Replaced by a generated pattern when BodySize is zero or more.
  std::string Content;
  std::string Quoted;
};

std::ostream& operator<<(std::ostream& os, const TBodyCase& c) {
  return os << c.Name;
}

class BodyTest : public ::testing::TestWithParam<TBodyCase> {};

TEST_P(BodyTest, Sent) {
  // A copy, not a reference to the parameter, because the content may be filled in below.
  TBodyCase c = GetParam();
  if (c.BodySize >= 0) {
    // The file that makes the body exactly BodySize bytes long.
    std::string empty = ExpectedPost(1, "/", "userfile", c.Quoted, "");
    // Everything in the body except the file's data. Port and path appear in the header alone, so
    // any values do here, but the quoted name is part of the body and must be the real one.
    std::size_t overhead = empty.size() - empty.find("\r\n\r\n") - 4;
    // BodySize must be at least the overhead; below it the unsigned subtraction would wrap round
    // to a huge size.
    c.Content.assign(static_cast<std::size_t>(c.BodySize) - overhead, 'x');
    // Every seventh byte gets a changing value, and the pattern repeats after 7 * 251 = 1,757
    // bytes. That does not divide 32,768, so blocks of that size that were swapped or sent twice
    // would not compare equal.
    for (std::size_t i = 0; i < c.Content.size(); i += 7) c.Content[i] = static_cast<char>(i % 251);
  }
  std::string file = WriteTempFile(c.FileName, c.Content);
  TScriptServer server(Service("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  TPostResult r = PostFile(Url(server.Port()), file);
  std::string expected = ExpectedPost(server.Port(), "/app.php", "userfile", c.Quoted, c.Content);
  std::int64_t bodySize =
      static_cast<std::int64_t>(expected.size() - expected.find("\r\n\r\n") - 4);
  // Confirms that the generated content really hit the size the case is about, before the events
  // for that size are trusted.
  if (c.BodySize >= 0) {
    EXPECT_EQ(bodySize, c.BodySize);
  }
  EXPECT_EQ(r.Code, 200);
  EXPECT_EQ(r.Events, Concat(WriteEvents(bodySize), {"begin read 2", "read 2"}));
  EXPECT_EQ(server.Connections(1).at(0), expected);
  RemoveFile(file);
}

INSTANTIATE_TEST_SUITE_P(Wire, BodyTest,
                         ::testing::Values(
                             // Write events 32,768 / 65,536 / 98,304 / 100,000.
                             TBodyCase{"body_100000", "big.bin", 100000, "", "big.bin"},
                             TBodyCase{"empty_file", "empty.png", -1, "", "empty.png"},
                             TBodyCase{"name_with_blank", "my shot 1.png", -1, "abc",
                                       "my shot 1.png"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Wire, EmptyFileEvents) {
  std::string file = WriteTempFile("e.png", "");
  TScriptServer server(Service("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
  TPostResult r = PostFile(Url(server.Port()), file);
  // Part header, the line end after the (empty) data, the closing line.
  ASSERT_EQ(r.Events.size(), 2u);
  // rfind with position 0 looks at the start of the string alone, so this is a test for the
  // prefix.
  EXPECT_EQ(r.Events[0].rfind("begin write ", 0), 0u);
  // "begin " has six characters, so "begin write N" must be followed by "write N" with the same N:
  // the small body is reported in one step. The announced length of zero adds no read events,
  // hence two events in all.
  EXPECT_EQ(r.Events[1], r.Events[0].substr(6));
  RemoveFile(file);
}

// A Cyrillic file name on a Russian system goes as KOI8-R encoded words.
TEST(Wire, CyrillicNameOnRussianSystem) {
#ifndef _WIN32
  const char* old = std::getenv("LC_ALL");
  // The value is copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
#endif
  // The low ten bits of a language identifier are the primary language, and 0x19 is Russian:
  // 0x0419 & 0x3FF gives 0x19, whatever the country.
  if ((SystemLanguageId() & 0x3FF) != 0x19) GTEST_SKIP() << "the system's language is not Russian";
  // "Отчёт" in KOI8-R is EF D4 DE A3 D4.
  std::string file = WriteTempFile("\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.png", "x");
  TScriptServer server(Service("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  TPostResult r = PostFile(Url(server.Port()), file);
#ifndef _WIN32
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
#endif
  EXPECT_EQ(r.Code, 200);
  // The encoded word covers the whole name with its extension: the nine bytes EF D4 DE A3 D4 and
  // ".png" make twelve Base64 characters, so no padding is needed.
  EXPECT_EQ(server.Connections(1).at(0),
            ExpectedPost(server.Port(), "/app.php", "userfile", "=?KOI8-R?B?79Teo9QucG5n?=", "x"));
  RemoveFile(file);
}

// Failures before any answer: no write events, code -1. A refused
// certificate is told to the service in a fatal alert.
TEST(Wire, ConnectionFailures) {
  std::string file = WriteTempFile("f.png", "data");
  struct TCase {
    const char* name;
    ssl_ctx_st* cert;  // nullptr: nobody listens
    std::string host;
    std::string alert;  // the service's reason for its failed handshake
  };
  const TCase cases[] = {
      {"refused", nullptr, "localhost", ""},
      {"unresolvable", nullptr, "no-such-host.invalid", ""},
      {"certificate_for_other_host", TestCerts().OtherHost, "localhost",
       "sslv3 alert bad certificate"},
      {"untrusted_certificate", TestCerts().Untrusted, "localhost", "tlsv1 alert unknown ca"},
      {"address_not_in_certificate", TestCerts().OtherHost, "127.0.0.1",
       "sslv3 alert bad certificate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TScriptServer> server;
    std::uint16_t port = ClosedPort();
    auto heard = std::make_shared<std::string>();
    if (c.cert) {
      server = std::make_unique<TScriptServer>([&c, heard](TServerConn& conn, int) {
        if (conn.StartTls(c.cert)) return;
        const char* reason = ERR_reason_error_string(ERR_peek_last_error());
        *heard = reason ? reason : "no reason";
      });
      port = server->Port();
    }
    TPostResult r = PostFile("https://" + c.host + ":" + std::to_string(port) + "/app.php", file);
    EXPECT_EQ(r.Code, -1);
    EXPECT_EQ(r.Text, "");
    EXPECT_TRUE(r.Events.empty());
    if (server) {
      EXPECT_EQ(server->Connections(1).at(0), "") << "nothing sent after a failed check";
    }
    EXPECT_EQ(*heard, c.alert);
  }
  RemoveFile(file);
}

// TLS 1.2 only: a server that stops below it is refused at the handshake, and
// one that offers more than 1.2 is met at 1.2.
TEST(Wire, TlsVersions) {
  std::string file = WriteTempFile("f.png", "data");
  struct TCase {
    const char* name;
    int serverMin, serverMax;
    int code;
    int agreed;  // 0: no handshake
  };
  const TCase cases[] = {
      {"tls_1_1_only", TLS1_VERSION, TLS1_1_VERSION, -1, 0},
      {"tls_1_2_only", TLS1_2_VERSION, TLS1_2_VERSION, 200, TLS1_2_VERSION},
      {"tls_1_0_to_1_3", TLS1_VERSION, TLS1_3_VERSION, 200, TLS1_2_VERSION},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The context belongs to this test. The inner block destroys the server before the context is
    // freed, so the script cannot use it afterwards.
    SSL_CTX* ctx = LocalhostWithVersions(c.serverMin, c.serverMax);
    // Starts at -1 so that a script that never ran differs from a failed handshake, for which 0 is
    // expected.
    int agreed = -1;
    {
      TScriptServer server([&](TServerConn& conn, int) {
        bool ok = conn.StartTls(ctx);
        // Recorded before the early return, so the refused case also reports a value.
        agreed = conn.TlsVersion();
        if (!ok) return;
        conn.ReadRequest();
        conn.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
      });
      TPostResult r = PostFile(Url(server.Port()), file);
      EXPECT_EQ(r.Code, c.code);
      EXPECT_EQ(r.Text, c.code == 200 ? "ok" : "");
      std::vector<std::string> received = server.Connections(1);
      ASSERT_EQ(received.size(), 1u);
      // The server must have received a request exactly when the job succeeded.
      EXPECT_EQ(received[0].empty(), c.code != 200);
    }
    EXPECT_EQ(agreed, c.agreed);
    SSL_CTX_free(ctx);
  }
  RemoveFile(file);
}

TEST(Wire, UrlIsCheckedBeforeAnyTraffic) {
  std::string file = WriteTempFile("f.png", "data");
  // No server is started. In turn the URLs have the wrong scheme, port 0, a blank in the path and
  // a user name, and each must give -1 without a single event.
  for (const char* url : {"http://localhost/app.php", "https://localhost:0/app.php",
                          "https://localhost/a b", "https://user@localhost/app.php"}) {
    SCOPED_TRACE(url);
    TPostResult r = PostFile(url, file);
    EXPECT_EQ(r.Code, -1);
    EXPECT_TRUE(r.Events.empty());
  }
  RemoveFile(file);
}

// The link is the whole success body: a service that streams 48 MiB ends the
// job with -1 once the kept body would pass 1 MiB (a length above it at
// once), and the client takes no more from the connection. An error page,
// read only to be dropped, is bounded the same way and keeps its status.
TEST(Wire, LongAnswerBodyEndsTheJob) {
  constexpr std::size_t kStreamed = 48u << 20;
  // 32,768 is 8000 in hexadecimal, the chunk size written out below; the two must be changed
  // together.
  constexpr std::size_t kBlock = 32768;
  struct TCase {
    const char* name;
    std::string head;
    bool chunked;
    int code;
  };
  const std::string length = "Content-Length: " + std::to_string(kStreamed) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const TCase cases[] = {
      {"until_close", "HTTP/1.0 200 OK\r\n\r\n", false, -1},
      {"length", "HTTP/1.0 200 OK\r\n" + length + "\r\n", false, -1},
      {"chunked", "HTTP/1.1 200 OK\r\n" + chunked + "\r\n", true, -1},
      {"error_until_close", "HTTP/1.0 500 Oops\r\n\r\n", false, 500},
      {"error_length", "HTTP/1.0 500 Oops\r\n" + length + "\r\n", false, 500},
      {"error_chunked", "HTTP/1.1 500 Oops\r\n" + chunked + "\r\n", true, 500},
  };
  std::string file = WriteTempFile("f.png", "data");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared by the test and the script, which holds its own reference, so the counter lives as
    // long as either needs it. It is atomic because the script counts while the client runs.
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    TScriptServer server([&c, sent](TServerConn& conn, int) {
      if (!conn.StartTls(TestCerts().Localhost)) return;
      conn.ReadRequest();
      if (!conn.Send(c.head)) return;
      std::string block(kBlock, 'x');
      // A framed block is 32,776 bytes long, but the counter grows by the 32,768 of data, so the
      // chunked cases also stop at 48 MiB.
      if (c.chunked) block = "8000\r\n" + block + "\r\n";
      while (*sent < kStreamed && conn.Send(block)) *sent += kBlock;
    });
    TPostResult r = PostFile(Url(server.Port()), file);
    EXPECT_EQ(r.Code, c.code);
    EXPECT_TRUE(r.Text.empty()) << r.Text.size() << " bytes of text";
    // Stays -1 if no read is reported. Later events overwrite earlier ones, and the prefix test
    // skips "begin read", which does not start with "read ".
    long long read = -1;  // the last read count reported
    for (const std::string& e : r.Events)
      if (e.rfind("read ", 0) == 0) read = std::stoll(e.substr(5));
    // The cases fall into two groups: without Content-Length the client can find out the size by
    // reading alone, so some bytes must have been read; with it the announced 50,331,648 bytes are
    // enough to stop.
    if (c.chunked || c.head.find("Length") == std::string::npos) {
      EXPECT_GT(read, 0);
      // One block of room above the bound, for the read that goes over it.
      EXPECT_LE(read, static_cast<long long>(kMaxBody + kBlock));
    } else {
      EXPECT_EQ(read, -1) << "a length above the bound is not read at all";
    }
    server.Connections(1);
    // The service stops early only if a Send fails, so a count below the full 48 MiB shows that
    // the client gave up the connection.
    EXPECT_LT(*sent, kStreamed) << "the client read on";
  }
  RemoveFile(file);
}

// A service that stops talking: the 30 s time-out (shortened here) ends the
// job. Before the status line that is -1; after it, the status stays.
TEST(Wire, Stalls) {
  std::string file = WriteTempFile("f.png", "data");
  {
    // The pause is six times the client's time-out of 500 ms, so the client must give up while the
    // service is still silent.
    TScriptServer server([](TServerConn& conn, int) { conn.Sleep(3000); });  // no handshake
    TPostResult r = PostFile(Url(server.Port()), file, "userfile", {}, 500);
    EXPECT_EQ(r.Code, -1);
  }
  {
    TScriptServer server([](TServerConn& conn, int) {
      if (!conn.StartTls(TestCerts().Localhost)) return;
      conn.ReadRequest();
      // Eight of the 50 promised bytes, then silence. Unlike the body cut short by a close, which
      // keeps its text, this one must yield an empty text with the status kept.
      conn.Send("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nhttps://");
      conn.Sleep(3000);
      conn.Send("rest");
    });
    TPostResult r = PostFile(Url(server.Port()), file, "userfile", {}, 500);
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(r.Text, "");
  }
  {
    // The first bytes of the answer only begin a TLS record: from them on the
    // time-out holds, however long the wait for them was.
    TScriptServer server([](TServerConn& conn, int) {
      if (!conn.StartTls(TestCerts().Localhost)) return;
      conn.ReadRequest();
      conn.Sleep(800);
      // Three of the five bytes of a TLS record header, so the record cannot be completed. The 800
      // ms before them exceed the time-out on purpose: that wait is allowed, the one after them is
      // not.
      conn.SendRaw(std::string("\x17\x03\x03", 3));
      conn.Sleep(8000);
    });
    const auto start = std::chrono::steady_clock::now();
    TPostResult r = PostFile(Url(server.Port()), file, "userfile", {}, 500);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.Code, -1);
    // The limit lies between about 1.3 s, the pause plus one time-out, and the 8.8 s after which
    // the service itself would go.
    EXPECT_LT(waited, std::chrono::milliseconds(6000)) << "the record's rest was waited for";
  }
  RemoveFile(file);
}

// The time-out is a time without progress: a service that takes the body
// slowly gets all of it, one that stops reading ends the job within about one
// time-out. The body outgrows what the system's buffers hold.
TEST(Wire, SlowAndStoppedReaders) {
  std::string content(16 << 20, 'x');
  for (std::size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>(i % 251);
  std::string file = WriteTempFile("big.bin", content);
  {
    TScriptServer server([](TServerConn& conn, int) {
      if (!conn.StartTls(TestCerts().Localhost)) return;
      std::string head = conn.ReadHead();
      std::size_t at = head.find("\r\nContent-Length: ");
      if (at == std::string::npos) return;
      // "Content-Length: " with the line end before it has 18 characters, and strtoull stops at
      // the carriage return after the number.
      std::size_t left = std::strtoull(head.c_str() + at + 18, nullptr, 10);
      while (left > 0) {
        // At most 1 MiB per round, then 150 ms of rest. The body is a little over 16 MiB, so this
        // takes at least 17 rounds or 2.5 s, five time-outs in total though no single pause
        // reaches one.
        std::size_t n = conn.ReadBytes(std::min<std::size_t>(left, 1 << 20)).size();
        if (n == 0) return;
        left -= n;
        conn.Sleep(150);
      }
      conn.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    TPostResult r = PostFile(Url(server.Port()), file, "userfile", {}, 500);
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(r.Text, "ok");
    EXPECT_EQ(server.Connections(1).at(0),
              ExpectedPost(server.Port(), "/app.php", "userfile", "big.bin", content));
  }
  {
    TScriptServer server([](TServerConn& conn, int) {
      if (!conn.StartTls(TestCerts().Localhost)) return;
      conn.ReadHead();
      conn.Sleep(4000);
    });
    const auto start = std::chrono::steady_clock::now();
    TPostResult r = PostFile(Url(server.Port()), file, "userfile", {}, 500);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.Code, -1);
    // The service goes after 4 s, so ending within 3 s proves that the client's own time-out ended
    // the job.
    EXPECT_LT(waited, std::chrono::milliseconds(3000)) << "the job waited for the service to go";
  }
  RemoveFile(file);
}

// The socket alone against a reader that frees far less than a third of the
// send buffer per time-out. Linux calls a socket writable only once about a
// third of its buffer is free, so a wait for that alone would time out while
// bytes keep moving.
TEST(Wire, SocketKeepsSendingToAReaderSlowerThanAThirdOfItsBuffer) {
  constexpr std::size_t kSize = 128 << 10;
  // About 4 KiB per 200 ms: 8 KiB per time-out.
  TScriptServer server(
      [](TServerConn& conn, int) {
        while (conn.ReadBytes(4096).size() == 4096) conn.Sleep(200);
      },
      4096);
  TSocket socket;
  socket.Connect("127.0.0.1", server.Port());
  int buffer = 32 << 10;  // Linux books twice that
  ASSERT_EQ(setsockopt(socket.Handle(), SOL_SOCKET, SO_SNDBUF,
                       reinterpret_cast<const char*>(&buffer), sizeof buffer),
            0);
  socket.SetTimeouts(400, 400);
  const std::string data(kSize, 'x');
  EXPECT_NO_THROW(socket.Send(data.data(), data.size()));
  socket.Close();
  EXPECT_EQ(server.Connections(1).at(0).size(), kSize);
}

// The first byte of the answer may take longer than the time-out.
TEST(Wire, SlowFirstAnswerByteIsWaitedFor) {
  std::string file = WriteTempFile("f.png", "data");
  TScriptServer server([](TServerConn& conn, int) {
    if (!conn.StartTls(TestCerts().Localhost)) return;
    conn.ReadRequest();
    // Three times the client's time-out; the request has been read completely by then, so the
    // client is waiting for the answer alone.
    conn.Sleep(1500);
    conn.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TPostResult r = PostFile(Url(server.Port()), file, "userfile", {}, 500);
  EXPECT_EQ(r.Code, 200);
  EXPECT_EQ(r.Text, "ok");
  RemoveFile(file);
}

}  // namespace
