#pragma once
// The cookies of one job: what the proxy's answers to CONNECT set for the
// target host, sent back on the POST. Nothing is kept between jobs.
#include <string>
#include <string_view>
#include <vector>

class TCookieJar {
 public:
  // A Set-Cookie value from an answer about `host`. Cookies for another
  // domain, and names or values that are not plain ASCII, are refused.
  void Add(std::string_view setCookie, const std::string& host);
  // "name=value; ..." for a request to host and path; empty when none match.
  std::string Header(const std::string& host, const std::string& path) const;

 private:
  struct TCookie {
    std::string Name, Value, Domain, Path;
    bool HostOnly;
  };
  std::vector<TCookie> cookies_;
};
