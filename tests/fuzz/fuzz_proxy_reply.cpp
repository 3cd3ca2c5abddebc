// The proxy's answer to CONNECT on arbitrary bytes, with its cookies taken
// into the jar as the client does; the first byte sets the receive size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "HttpCookie.h"
#include "HttpProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  THttpReader reader = FuzzReader(data, size);
  try {
    TProxyReply reply = ReadProxyReply(reader, nullptr, nullptr);
    if (reply.StatusCode / 100 == 2 && reply.KeepOpen) std::abort();
    TCookieJar jar;
    for (const std::string& cookie : reply.SetCookies) jar.Add(cookie, "parvenza.net");
    std::string header = jar.Header("parvenza.net", "/app.php");
    for (char c : header)
      if (c < 32 || c > 126) std::abort();  // it goes into the POST's headers
  } catch (const EHttpError&) {
  }
  return 0;
}
