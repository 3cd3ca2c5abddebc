// The tunnel through a proxy: the scripted proxy answers each CONNECT in
// turn and, after a 2xx, plays the service inside TLS on the same connection.
#include <gtest/gtest.h>

#include <memory>

#include "HttpProxy.h"
#include "NetTest.h"
#include "ScriptServer.h"
#include "TestCerts.h"

namespace {

// The service's answer inside the tunnel; its two body bytes account for the "begin read 2" and
// "read 2" that end each successful case.
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
// Has no "keep-alive", so the script leaves the connection after sending it and the next CONNECT
// has to come on a new one.
const std::string k407 =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
    "Content-Length: 0\r\n\r\n";
const std::string k407Kept =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
    "Proxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n";

// Returns a script that works through the replies across connections. The index is shared through
// a pointer, so a second connection goes on with the next reply instead of starting over, and
// copies of the script stay in step.
TScriptServer::Script Proxy(std::vector<std::string> replies) {
  auto next = std::make_shared<std::size_t>(0);
  return [replies, next](TServerConn& conn, int) {
    while (*next < replies.size()) {
      // A connection that brings no request uses up no reply.
      if (conn.ReadHead().empty()) return;
      const std::string& reply = replies[(*next)++];
      conn.Send(reply);
      // "HTTP/1.0 " is nine characters long, so index 9 holds the first digit of the status. The
      // bare "\r\n" must be tested first: it is shorter than nine characters, and compare would
      // throw out_of_range on it.
      if (reply == "\r\n" || reply.compare(9, 1, "2") == 0) {
        // The handshake may start only after the plain reply has gone out, since the client begins
        // TLS once it has read that reply.
        if (!conn.StartTls(TestCerts().Localhost)) return;
        conn.ReadRequest();
        conn.Send(kOk);
        return;
      }
      // The search is case-sensitive, so a reply that should keep the connection must spell it in
      // lower case.
      if (reply.find("keep-alive") == std::string::npos) return;
    }
  };
}

// One scripted conversation and its outcome. Code is -1 when no tunnel was set up, even if the
// proxy answered with a status such as 403.
struct TProxyCase {
  const char* Name;
  std::vector<std::string> Replies;
  std::string User;
  int Code;
  // What each connection received: "C" a CONNECT, "A" a CONNECT with
  // credentials, "P" the POST inside the tunnel.
  std::vector<std::string> Connections;
  // Come from the bodies of the proxy's refusals, so they precede the write events of the POST.
  std::vector<std::string> ReadEventsBeforePost;
};

// Lets a failing case print its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const TProxyCase& c) {
  return os << c.Name;
}

class ProxyTest : public ::testing::TestWithParam<TProxyCase> {};

// Runs one post through the scripted proxy and checks the result, the bytes of each connection and
// the order of events. The URL carries the proxy's own port because the same server also plays the
// service, so that port appears in the CONNECT target and in both Host lines.
TEST_P(ProxyTest, Tunnel) {
  const TProxyCase& c = GetParam();
  std::string file = WriteTempFile("p.png", "img");
  TScriptServer proxy(Proxy(c.Replies));
  const std::uint16_t port = proxy.Port();
  const std::string url = "https://localhost:" + std::to_string(port) + "/app.php";
  // The password is the same in all cases; an empty user is what stands for having no credentials.
  TPostResult r = PostFile(url, file, "userfile", {"127.0.0.1", port, c.User, "pass"});

  EXPECT_EQ(r.Code, c.Code);
  EXPECT_EQ(r.Text, c.Code == 200 ? "ok" : "");
  const std::string post = ExpectedPost(port, "/app.php", "userfile", "p.png", "img");
  std::vector<std::string> expected;
  // Turns each string of letters into the bytes of one connection: "CAP" is a plain CONNECT, one
  // with credentials and the POST in a row, while "C", "AP" spreads them over two connections.
  for (const std::string& conn : c.Connections) {
    std::string bytes;
    for (char step : conn)
      bytes += step == 'P' ? post : ExpectedConnect(port, step == 'A' ? kUserPass : "");
    expected.push_back(bytes);
  }
  EXPECT_EQ(proxy.Connections(expected.size()), expected);

  std::vector<std::string> events = c.ReadEventsBeforePost;
  if (c.Code == 200) {
    // Write events count the body only, so the head and the four bytes of its closing "\r\n\r\n"
    // are taken off.
    std::int64_t size = static_cast<std::int64_t>(post.size() - post.find("\r\n\r\n") - 4);
    for (const std::string& e : WriteEvents(size)) events.push_back(e);
    events.insert(events.end(), {"begin read 2", "read 2"});
  }
  EXPECT_EQ(r.Events, events);
  RemoveFile(file);
}

// Credentials go out only after a Basic challenge: "tunnel_http11" has a user, yet its first
// CONNECT is plain. Three challenges are answered, and a fourth ends the attempt. A Digest
// challenge whose realm merely reads "basic" is not answered. A refusal with an empty body leaves
// no events, while one without a length begins with "begin read 0" and is read until the
// connection closes.
INSTANTIATE_TEST_SUITE_P(
    Proxy, ProxyTest,
    ::testing::Values(
        TProxyCase{"tunnel", {"HTTP/1.0 200 Connection established\r\n\r\n"}, "", 200, {"CP"}, {}},
        TProxyCase{
            "tunnel_http11", {"HTTP/1.1 200 OK\r\nX-Proxy: y\r\n\r\n"}, "user", 200, {"CP"}, {}},
        TProxyCase{"empty_first_line", {"\r\n"}, "", 200, {"CP"}, {}},
        TProxyCase{"refused_403",
                   {"HTTP/1.0 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied"},
                   "user",
                   -1,
                   {"C"},
                   {"begin read 6", "read 6"}},
        TProxyCase{"refused_until_close",
                   {"HTTP/1.0 502 Bad Gateway\r\n\r\nno"},
                   "",
                   -1,
                   {"C"},
                   {"begin read 0", "read 2"}},
        TProxyCase{"basic_new_connection",
                   {k407, "HTTP/1.0 200 OK\r\n\r\n"},
                   "user",
                   200,
                   {"C", "AP"},
                   {}},
        TProxyCase{"basic_same_connection",
                   {k407Kept, "HTTP/1.0 200 OK\r\n\r\n"},
                   "user",
                   200,
                   {"CAP"},
                   {}},
        TProxyCase{"basic_three_times",
                   {k407, k407, k407, "HTTP/1.0 200 OK\r\n\r\n"},
                   "user",
                   200,
                   {"C", "A", "A", "AP"},
                   {}},
        TProxyCase{"fourth_challenge_fails",
                   {k407, k407, k407, k407},
                   "user",
                   -1,
                   {"C", "A", "A", "A"},
                   {}},
        TProxyCase{"challenge_without_user", {k407}, "", -1, {"C"}, {}},
        TProxyCase{"digest_only",
                   {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
                    "realm=\"basic\", nonce=\"1\"\r\nContent-Length: 0\r\n\r\n"},
                   "user",
                   -1,
                   {"C"},
                   {}},
        TProxyCase{"challenge_body_read",
                   {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
                    "Content-Length: 4\r\n\r\nauth",
                    "HTTP/1.0 200 OK\r\n\r\n"},
                   "user",
                   200,
                   {"C", "AP"},
                   {"begin read 4", "read 4"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A cookie that the proxy's answer sets goes back on the POST, after the
// user agent; it never reaches a host it was not meant for.
TEST(Proxy, CookieFromConnectAnswer) {
  std::string file = WriteTempFile("p.png", "img");
  // The first cookie has no Domain and so belongs to localhost, the CONNECT target; the second
  // names another domain and must be absent from the POST.
  TScriptServer proxy(
      Proxy({"HTTP/1.0 200 OK\r\nSet-Cookie: sid=42; Path=/\r\n"
             "Set-Cookie: other=1; Domain=example.com\r\n\r\n"}));
  const std::uint16_t port = proxy.Port();
  TPostResult r = PostFile("https://localhost:" + std::to_string(port) + "/app.php", file,
                           "userfile", {"127.0.0.1", port, "", ""});
  EXPECT_EQ(r.Code, 200);
  std::string post = ExpectedPost(port, "/app.php", "userfile", "p.png", "img");
  // Two bytes past the match is just after the last header's line end and before the blank line.
  // Content-Length stays right because only the head grows.
  post.insert(post.find("\r\n\r\n") + 2, "Cookie: sid=42\r\n");
  EXPECT_EQ(proxy.Connections(1).at(0), ExpectedConnect(port, "") + post);
  RemoveFile(file);
}

// A proxy port of 0 (or one out of range) ends the job before any traffic.
TEST(Proxy, BadPortSendsNothing) {
  std::string file = WriteTempFile("p.png", "img");
  // Stands at the URL's own port, so a client that gave up on the proxy and connected directly
  // would be counted.
  TScriptServer service([](TServerConn&, int) {});
  for (int port : {0, -1, 70000}) {
    SCOPED_TRACE(port);
    TPostResult r = PostFile("https://localhost:" + std::to_string(service.Port()) + "/app.php",
                             file, "userfile", {"127.0.0.1", port, "user", "pass"});
    EXPECT_EQ(r.Code, -1);
    EXPECT_TRUE(r.Events.empty());
  }
  // Gives a late connection time to be counted before the test asserts that there was none.
  TServerConn::Sleep(200);
  EXPECT_EQ(service.ConnectionCount(), 0u);
  RemoveFile(file);
}

// For port 443 the Host line drops the port while the CONNECT line keeps it, unlike in
// ExpectedConnect, where both carry it. An empty authorization leaves its line out altogether.
TEST(Proxy, ConnectLinesForDefaultPort) {
  EXPECT_EQ(ConnectRequest("parvenza.net", 443, "Mozilla/5.0 Compatible", ""),
            "CONNECT parvenza.net:443 HTTP/1.0\r\n"
            "Pragma: no-cache\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Host: parvenza.net\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "User-Agent: Mozilla/5.0 Compatible\r\n"
            "\r\n");
  EXPECT_EQ(BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

}  // namespace
