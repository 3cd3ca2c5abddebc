// Response text decoding, the proxy's cookies and URL parsing.
#include <gtest/gtest.h>

#include "HttpCharset.h"
#include "HttpClient.h"
#include "HttpCookie.h"

namespace {

// Checks how answer bytes become UTF-8 text, how Base64 pads, which cookies the jar returns for a
// host and path, and how URLs are split or refused. The decoding, Base64 and URL tests walk
// through tables, so a new case is one more row. The cookie test fills a single jar step by step,
// so the order of its Add calls matters. Everything works on strings in memory, without a
// connection.
const char* kPri = "\xd0\x9f\xd1\x80\xd0\xb8";  // "При" in UTF-8

// The same three letters arrive as cf f0 e8 in windows-1251 and f0 d2 c9 in KOI8-R, and both must
// give kPri. Case and quotes in the charset parameter make no difference, and XML without one is
// read by its own declaration. The byte ff cannot occur in UTF-8 and becomes the replacement
// character ef bf bd.
TEST(Charset, ResponseText) {
  struct TCase {
    std::string body, type, text;
  };
  const TCase cases[] = {
      {"https://parvenza.net/a", "", "https://parvenza.net/a"},
      {"\xcf\xf0\xe8", "text/plain; charset=windows-1251", kPri},
      {"\xf0\xd2\xc9", "text/html; Charset=\"KOI8-R\"", kPri},
      {"\xd0\x9f\xd1\x80\xd0\xb8", "text/html;charset=utf-8", kPri},
      {"caf\xe9", "text/html", "caf\xc3\xa9"},  // a text type without charset: ISO-8859-1
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?><a>\xf0\xd2\xc9</a>", "application/xml",
       std::string("<?xml version=\"1.0\" encoding=\"koi8-r\"?><a>") + kPri + "</a>"},
      {"<?xml version='1.0'?><a>\xd0\x9f\xd1\x80\xd0\xb8</a>", "application/rss+xml",
       std::string("<?xml version='1.0'?><a>") + kPri + "</a>"},
      {"https://x/1", "application/octet-stream", "https://x/1"},
      {"https://x/1", "text/plain; charset=x-unknown", "https://x/1"},
      {"a\xff"
       "b",
       "text/plain; charset=utf-8",
       "a\xef\xbf\xbd"
       "b"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DecodeResponseText(c.body, c.type), c.text) << c.type;
}

// Lengths 0 to 4 cover each remainder of a division by 3: one byte left over gives two padding
// signs, two give one, none gives no padding.
TEST(Charset, Base64) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64(in), out);
}

TEST(Cookie, Jar) {
  TCookieJar jar;
  jar.Add("sid=1; Path=/; Secure; HttpOnly", "Parvenza.net");
  jar.Add("deep=2; Path=/pvgrab", "parvenza.net");
  jar.Add("wide=3; Domain=.parvenza.net", "parvenza.net");
  jar.Add("alien=4; Domain=example.com", "parvenza.net");  // another domain
  jar.Add("bad=a\rb", "parvenza.net");                     // not plain ASCII
  jar.Add("gone=5", "parvenza.net");
  jar.Add("gone=; Max-Age=0", "parvenza.net");  // deleted again
  // The cookie with the longer path comes first although it was added second. sid was set for
  // "Parvenza.net", so the host's case does not count.
  EXPECT_EQ(jar.Header("parvenza.net", "/pvgrab/scrip.php"), "deep=2; sid=1; wide=3");
  EXPECT_EQ(jar.Header("parvenza.net", "/app.php"), "sid=1; wide=3");
  // Only the cookie with a Domain attribute reaches a subdomain; the others belong to the exact
  // host that set them.
  EXPECT_EQ(jar.Header("www.parvenza.net", "/"), "wide=3");
  // The cookie for a foreign domain was dropped altogether, not filed under that domain.
  EXPECT_EQ(jar.Header("example.com", "/"), "");
}

// A missing port becomes 443, a missing path "/", and a fragment is cut off. Refused are plain
// http, an empty host or port, a port above 65535, line breaks, which could add a header of their
// own, and user names.
TEST(Url, Parts) {
  struct TCase {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  };
  const TCase cases[] = {
      {"https://parvenza.net/app.php", true, "parvenza.net", 443, "/app.php"},
      {"https://parvenza.net/pvgrab/scrip.php?f=png", true, "parvenza.net", 443,
       "/pvgrab/scrip.php?f=png"},
      {"HTTPS://localhost:8443/app.php", true, "localhost", 8443, "/app.php"},
      {"https://parvenza.net", true, "parvenza.net", 443, "/"},
      {"https://parvenza.net?f=1", true, "parvenza.net", 443, "/?f=1"},
      {"https://parvenza.net/a#frag", true, "parvenza.net", 443, "/a"},
      {"http://parvenza.net/app.php", false, "", 0, ""},
      {"https://:443/app.php", false, "", 0, ""},
      {"https://parvenza.net:/", false, "", 0, ""},
      {"https://parvenza.net:65536/", false, "", 0, ""},
      {"https://parvenza.net/a\r\nX: y", false, "", 0, ""},
      {"https://u:p@parvenza.net/", false, "", 0, ""},
  };
  for (const TCase& c : cases) {
    THttpUrl parts;
    ASSERT_EQ(ParseUrl(c.url, parts), c.ok) << c.url;
    // For a refused URL only the verdict counts; the parts are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(parts.Host, c.host);
    EXPECT_EQ(parts.Port, c.port);
    EXPECT_EQ(parts.PathAndQuery, c.path);
  }
}

TEST(Url, HostHeaderOmitsDefaultPort) {
  THttpUrl url{"parvenza.net", 443, "/app.php"};
  std::string head = PostHead(url, "B", 10, "text/html, */*", "Mozilla/5.0 Compatible", "");
  // The line breaks on both sides belong to the check: with ":443" after the host this text would
  // not be found.
  EXPECT_NE(head.find("\r\nHost: parvenza.net\r\n"), std::string::npos);
  url.Port = 8443;
  head = PostHead(url, "B", 10, "text/html, */*", "Mozilla/5.0 Compatible", "");
  EXPECT_NE(head.find("\r\nHost: parvenza.net:8443\r\n"), std::string::npos);
}

}  // namespace
