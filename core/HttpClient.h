#pragma once
// Our HTTP/1.0 client for one upload: an optional tunnel through an HTTP
// proxy, TLS, one POST of a multipart body, and the answer. It follows no
// redirect, answers no server authentication and keeps nothing after the
// post; its transfer events count body bytes only.
#include <cstdint>
#include <string>

#include "HttpCookie.h"
#include "HttpReader.h"

class TMultipartStream;
class TTlsHandler;

struct TProxyParams {
  std::string ProxyServer;  // empty: no proxy
  std::int32_t ProxyPort = 0;
  std::string ProxyUsername;
  std::string ProxyPassword;
};

// The parts of an https:// URL that the exchange uses.
struct THttpUrl {
  std::string Host;
  std::uint16_t Port = 443;
  std::string PathAndQuery;  // as the URL holds them; "/" when it has none
};

// False for anything but https://host[:port][/path][?query] in printable
// ASCII without blanks.
bool ParseUrl(const std::string& url, THttpUrl& parts);

// The POST's request line and headers, up to and with the empty line.
std::string PostHead(const THttpUrl& url, const std::string& boundary, std::int64_t length,
                     const std::string& accept, const std::string& userAgent,
                     const std::string& cookie);

class THttpClient {
 public:
  std::string Accept;
  std::string UserAgent;
  TProxyParams ProxyParams;
  TTlsHandler* IOHandler = nullptr;  // not owned
  THttpWorkBeginEvent OnWorkBegin;
  THttpWorkEvent OnWork;
  // Send and receive time-out once the connection is made, in milliseconds.
  unsigned Timeout = 30000;

  // The status code of the last status line read; -1 when none was.
  int ResponseCode = -1;

  // Posts the body and gives the decoded response text of a 2xx answer.
  // Throws for every failure, a non-2xx answer included.
  std::string Post(const std::string& url, TMultipartStream& body);

 private:
  void OpenTunnel(const THttpUrl& target);

  TCookieJar cookies_;
};
