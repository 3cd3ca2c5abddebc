#pragma once
// The tunnel through an HTTP proxy: the CONNECT request and the reading of
// the proxy's answer.
#include <cstdint>
#include <string>
#include <vector>

#include "HttpReader.h"

// The CONNECT lines for host:port and the empty line after them;
// `authorization` is the Proxy-Authorization value, empty for none.
std::string ConnectRequest(const std::string& host, std::uint16_t port,
                           const std::string& userAgent, const std::string& authorization);

// "Basic " and the Base64 of user ":" password (RFC 7617), the bytes as the
// system's 8-bit code page holds them.
std::string BasicAuthorization(const std::string& user, const std::string& password);

struct TProxyReply {
  int StatusCode = -1;       // -1: no status line
  bool OffersBasic = false;  // a Proxy-Authenticate header names Basic
  bool KeepOpen = false;     // the proxy keeps the connection for the next CONNECT
  bool Trailing = false;     // bytes came after a 2xx answer, before our TLS
  std::vector<std::string> SetCookies;
};

// Reads the proxy's answer to one CONNECT. A refusal's body is read (with its
// read events) and dropped; an empty first line counts as 200. Throws
// EHttpError or ESocketError when the answer breaks off.
TProxyReply ReadProxyReply(THttpReader& reader, const THttpWorkBeginEvent& onWorkBegin,
                           const THttpWorkEvent& onWork);
