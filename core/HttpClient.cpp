/*
 * Sends one multipart body to an https URL and returns the decoded text of the answer. Post drives
 * it all: the URL is split, the connection is made directly or through a CONNECT tunnel, TLS
 * starts, then the head and the body blocks go out before the answer is read. The order matters,
 * since the tunnel is set up before TLS and its cookies must be in the jar when the POST head is
 * built. ResponseCode carries the outcome to the caller even when Post throws.
 */
#include "HttpClient.h"

#include <vector>

#include "HttpCharset.h"
#include "HttpProxy.h"
#include "Multipart.h"
#include "SocketTls.h"

namespace {

// Proxy challenges answered within one job.
constexpr int kMaxChallenges = 3;

// Only s is folded, so prefix must be given in lower case.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= s.size()) return false;
    char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] + 32) : s[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// With h:8443?x=1#f after the scheme, Host is h, Port is 8443 and PathAndQuery is /?x=1. On false,
// parts may already be partly filled.
bool ParseUrl(const std::string& url, THttpUrl& parts) {
  // Header values must stay plain ASCII, so nothing else reaches the wire.
  for (char c : url)
    if (c <= 32 || c >= 127) return false;
  if (!StartsWithNoCase(url, "https://")) return false;
  std::string rest = url.substr(8);
  // The fragment goes first, so a slash or question mark inside it is not taken for the path.
  rest = rest.substr(0, rest.find('#'));
  std::size_t pathAt = rest.find_first_of("/?");
  std::string authority = rest.substr(0, pathAt);
  parts.PathAndQuery = pathAt == std::string::npos ? "/" : rest.substr(pathAt);
  if (parts.PathAndQuery.front() == '?') parts.PathAndQuery = "/" + parts.PathAndQuery;
  if (authority.find('@') != std::string::npos) return false;
  std::size_t colon = authority.find(':');
  parts.Host = authority.substr(0, colon);
  parts.Port = 443;
  if (colon != std::string::npos) {
    std::string port = authority.substr(colon + 1);
    // At most five digits keep stoul far from overflow; 99999 still converts and is then refused
    // by the range check.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    unsigned long n = std::stoul(port);
    if (n == 0 || n > 65535) return false;
    parts.Port = static_cast<std::uint16_t>(n);
  }
  return !parts.Host.empty();
}

std::string PostHead(const THttpUrl& url, const std::string& boundary, std::int64_t length,
                     const std::string& accept, const std::string& userAgent,
                     const std::string& cookie) {
  std::string head = "POST " + url.PathAndQuery + " HTTP/1.0\r\n";
  head += "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Host: " + url.Host;
  if (url.Port != 443) head += ':' + std::to_string(url.Port);
  head += "\r\n";
  head += "Accept: " + accept + "\r\n";
  // The body reader undoes chunked framing but no compression, so plain bytes are asked for.
  head += "Accept-Encoding: identity\r\n";
  head += "User-Agent: " + userAgent + "\r\n";
  if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
  head += "\r\n";
  return head;
}

void THttpClient::OpenTunnel(const THttpUrl& target) {
  TTlsHandler& io = *IOHandler;
  const auto proxyPort = static_cast<std::uint16_t>(ProxyParams.ProxyPort);
  std::string authorization;
  // The first request goes without credentials; up to three 407 answers are met with them, and a
  // fourth ends the job.
  for (int answered = 0;; ++answered) {
    if (!io.Connected()) {
      io.Connect(ProxyParams.ProxyServer, proxyPort);
      io.SetTimeouts(Timeout);
    }
    std::string request = ConnectRequest(target.Host, target.Port, UserAgent, authorization);
    io.Send(request.data(), request.size());
    THttpReader reader([&io](char* data, std::size_t size) { return io.Recv(data, size); });
    TProxyReply reply = ReadProxyReply(reader, OnWorkBegin, OnWork);
    for (const std::string& cookie : reply.SetCookies) cookies_.Add(cookie, target.Host);
    if (reply.StatusCode / 100 == 2) {
      // These bytes sit in the reader's buffer, where the TLS handshake on io would miss them.
      if (reply.Trailing) throw EHttpError("the proxy sent bytes before the handshake");
      return;
    }
    if (reply.StatusCode != 407 || !reply.OffersBasic || ProxyParams.ProxyUsername.empty() ||
        answered == kMaxChallenges)
      throw EHttpError("the proxy refused the tunnel");
    authorization = BasicAuthorization(ProxyParams.ProxyUsername, ProxyParams.ProxyPassword);
    // Closing makes the next turn connect anew; otherwise the next CONNECT can reuse this
    // connection.
    if (!reply.KeepOpen) io.Close();
  }
}

std::string THttpClient::Post(const std::string& url, TMultipartStream& body) {
  ResponseCode = -1;
  if (IOHandler == nullptr) throw EHttpError("no I/O handler");
  TTlsHandler& io = *IOHandler;
  THttpUrl target;
  if (!ParseUrl(url, target)) throw EHttpError("bad URL");

  if (!ProxyParams.ProxyServer.empty()) {
    // A port the proxy cannot have ends the job before any traffic.
    if (ProxyParams.ProxyPort <= 0 || ProxyParams.ProxyPort > 65535)
      throw EHttpError("bad proxy port");
    OpenTunnel(target);
  } else {
    io.Connect(target.Host, target.Port);
  }

  io.SetTimeouts(Timeout);
  io.StartTls(target.Host);

  // Cookie paths are compared without the query: /a?b=1 gives /a.
  std::string path = target.PathAndQuery.substr(0, target.PathAndQuery.find('?'));
  std::string head = PostHead(target, body.Boundary(), body.Size(), Accept, UserAgent,
                              cookies_.Header(target.Host, path));
  io.Send(head.data(), head.size());

  const std::int64_t total = body.Size();
  if (OnWorkBegin) OnWorkBegin(wmWrite, total);
  std::vector<char> block(kMaxPiece);
  std::int64_t sent = 0;
  while (sent < total) {
    std::size_t n = body.Read(block.data(), block.size());
    // An empty block would leave sent unchanged and the loop endless.
    if (n == 0) throw EHttpError("the body ended early");
    io.Send(block.data(), n);
    sent += static_cast<std::int64_t>(n);
    if (OnWork) OnWork(wmWrite, sent);
  }

  // The service may take its time before it answers; from its first byte
  // on the usual time-out holds again.
  io.WaitForAnswer(Timeout);
  THttpReader reader([&io](char* data, std::size_t size) { return io.Recv(data, size); });

  THttpAnswer answer;
  bool headRead;
  try {
    headRead = ReadAnswerHead(reader, answer, false);
  } catch (...) {
    // Headers that break off still leave the status that was read before them.
    ResponseCode = answer.StatusCode;
    throw;
  }
  ResponseCode = answer.StatusCode;
  if (!headRead) throw EHttpError("no status line");

  const bool success = ResponseCode / 100 == 2;
  std::string raw;
  try {
    // A refusal's body is read but not kept; the status alone goes into the exception.
    ReadAnswerBody(reader, answer, success ? &raw : nullptr, OnWorkBegin, OnWork);
  } catch (const EBodyTooLong&) {
    // Not the link: the job fails as a whole, also for PVPost, which counts
    // every 200 as a success. A refusal keeps its status.
    if (success) ResponseCode = -1;
    throw;
  }
  io.Close();
  if (!success) throw EHttpError("the service answered " + std::to_string(ResponseCode));
  const std::string* type = answer.Find("Content-Type");
  return DecodeResponseText(raw, type ? *type : std::string());
}
