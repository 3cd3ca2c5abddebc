#pragma once
// Shared pieces of the exchange's tests: temporary files, a recorder of the
// transfer events, and one post through the client.
#include <cstdint>
#include <string>
#include <vector>

#include "HttpClient.h"

// A fixed boundary, so that the request bytes can be compared whole.
inline const std::string kBoundary = "--------051711140359250";

// A file in a fresh folder of the test's own; the path is UTF-8.
std::string WriteTempFile(const std::string& name, const std::string& content);
bool FileExists(const std::string& path);
void RemoveFile(const std::string& path);

// "begin write 100", "write 100", "begin read 5", "read 5".
std::string EventText(bool begin, TWorkMode mode, std::int64_t count);

struct TPostResult {
  int Code = -1;
  std::string Text;
  std::vector<std::string> Events;
};

// Posts `file` as field `field` the way the worker does, with kBoundary.
TPostResult PostFile(const std::string& url, const std::string& file,
                     const std::string& field = "userfile", const TProxyParams& proxy = {},
                     unsigned timeoutMs = 30000);

// The request the client must send for `content` under the file name as it
// appears between the quotes.
std::string ExpectedPost(std::uint16_t port, const std::string& pathAndQuery,
                         const std::string& field, const std::string& quotedName,
                         const std::string& content);

// Proxy-Authorization for the user "user" with the password "pass".
inline const std::string kUserPass = "Basic dXNlcjpwYXNz";

// A CONNECT to localhost:`port`, with that Proxy-Authorization unless empty.
std::string ExpectedConnect(std::uint16_t port, const std::string& authorization);

// The write events for a body of `size` bytes sent in 32,768-byte blocks.
std::vector<std::string> WriteEvents(std::int64_t size);
