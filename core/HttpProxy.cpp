/*
 * Builds the CONNECT request and turns the proxy's answer into a TProxyReply that the caller can
 * act on. The status and headers decide first; a 2xx answer ends there, while a refusal's body is
 * read off so that the same connection can carry the next CONNECT.
 */
#include "HttpProxy.h"

#include <string_view>

#include "HttpCharset.h"

namespace {

bool IsBasicChallenge(std::string_view value) {
  // Challenges are separated by commas, and so are their parameters; a
  // challenge starts with its scheme token followed by a blank or the end.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view piece = value.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    std::string_view scheme = piece.substr(0, piece.find_first_of(" \t="));
    // A name directly followed by = is a parameter, so basic=1 is no challenge, while Digest x=1,
    // Basic y=2 holds one in its second piece.
    if (scheme.size() == 5 && piece.size() >= 5 && (piece.size() == 5 || piece[5] != '=')) {
      std::string lower(scheme);
      // Only bit 0x20 changes, so nothing but the two cases of each letter can match below.
      for (char& c : lower) c = static_cast<char>(c | 0x20);
      if (lower == "basic") return true;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string ConnectRequest(const std::string& host, std::uint16_t port,
                           const std::string& userAgent, const std::string& authorization) {
  const std::string portText = std::to_string(port);
  std::string request = "CONNECT " + host + ":" + portText + " HTTP/1.0\r\n";
  request += "Pragma: no-cache\r\n";
  request += "Proxy-Connection: keep-alive\r\n";
  // The request line always names the port, the Host header only when it is not 443.
  request += "Host: " + host + (port == 443 ? "" : ":" + portText) + "\r\n";
  request += "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
  request += "User-Agent: " + userAgent + "\r\n";
  if (!authorization.empty()) request += "Proxy-Authorization: " + authorization + "\r\n";
  request += "\r\n";
  return request;
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
  return "Basic " + Base64(Utf8ToSystemBytes(user + ":" + password));
}

TProxyReply ReadProxyReply(THttpReader& reader, const THttpWorkBeginEvent& onWorkBegin,
                           const THttpWorkEvent& onWork) {
  TProxyReply reply;
  THttpAnswer answer;
  bool headRead = false;
  try {
    headRead = ReadAnswerHead(reader, answer, true);
  } catch (...) {
    reply.StatusCode = answer.StatusCode;
    throw;
  }
  reply.StatusCode = answer.StatusCode;
  // Without a status line StatusCode stays -1 and KeepOpen false.
  if (!headRead) return reply;
  for (const auto& [name, value] : answer.Headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "proxy-authenticate" && IsBasicChallenge(value)) reply.OffersBasic = true;
    if (lower == "set-cookie") reply.SetCookies.push_back(value);
  }
  // A 2xx answer to CONNECT has no body: what follows belongs to the tunnel, and ReadAnswerBody
  // would take it.
  if (answer.StatusCode / 100 == 2) {
    reply.Trailing = !reader.Buffered().empty();
    return reply;
  }
  ReadAnswerBody(reader, answer, nullptr, onWorkBegin, onWork);
  reply.KeepOpen = KeepsConnection(answer);
  return reply;
}
