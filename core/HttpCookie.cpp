/*
 * Keeps the cookies of one job in memory and picks those that belong on a request. Add parses one
 * Set-Cookie value, checks it against the host it came from and replaces an older cookie with the
 * same name, domain and path. Header then filters the stored list by host and path and joins what
 * is left. Both lower the host first, because the matching helpers compare exact bytes.
 */
#include "HttpCookie.h"

#include <algorithm>

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Control characters, line ends among them, and bytes above 126 fail, so no line end from a cookie
// gets into a request header.
bool PlainAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 32 && c <= 126; });
}

// The byte before the suffix must be a dot: a.b.c matches b.c, while xb.c does not.
bool DomainMatch(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// cookiePath is never empty, since Add stores / or a value that starts with it, so back() is
// valid. /docs matches /docs and /docs/a but not /docsx.
bool PathMatch(const std::string& path, const std::string& cookiePath) {
  if (path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return path.size() == cookiePath.size() || cookiePath.back() == '/' ||
         path[cookiePath.size()] == '/';
}

}  // namespace

void TCookieJar::Add(std::string_view setCookie, const std::string& requestHost) {
  const std::string host = Lower(requestHost);
  std::string_view pair = setCookie.substr(0, setCookie.find(';'));
  std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  TCookie cookie{std::string(Trim(pair.substr(0, eq))), std::string(Trim(pair.substr(eq + 1))),
                 host, "/", true};
  if (cookie.Name.empty() || !PlainAscii(cookie.Name) || !PlainAscii(cookie.Value)) return;
  if (cookie.Value.find(';') != std::string::npos) return;

  bool expired = false;
  std::string_view attrs = setCookie.substr(pair.size());
  while (!attrs.empty()) {
    // At the top of each turn attrs starts with a semicolon, because pair and attr both stop just
    // before one.
    attrs.remove_prefix(1);  // the ';'
    std::string_view attr = attrs.substr(0, attrs.find(';'));
    attrs.remove_prefix(attr.size());
    std::size_t aeq = attr.find('=');
    std::string name = Lower(Trim(attr.substr(0, aeq)));
    std::string_view value = aeq == std::string_view::npos ? "" : Trim(attr.substr(aeq + 1));
    if (name == "domain" && !value.empty()) {
      std::string domain = Lower(value.front() == '.' ? value.substr(1) : value);
      if (!DomainMatch(host, domain)) return;
      cookie.Domain = domain;
      cookie.HostOnly = false;
    } else if (name == "path" && !value.empty() && value.front() == '/' && PlainAscii(value)) {
      cookie.Path = std::string(value);
    } else if (name == "max-age" && !value.empty()) {
      // Zero or a negative age deletes the cookie, as in Max-Age=0; a positive age is not tracked.
      expired = value.front() == '-' || value.find_first_not_of('0') == std::string_view::npos;
    }
  }

  auto same = [&](const TCookie& c) {
    return c.Name == cookie.Name && c.Domain == cookie.Domain && c.Path == cookie.Path;
  };
  // same reads cookie, so the erase must come before the move below.
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), same), cookies_.end());
  if (!expired) cookies_.push_back(std::move(cookie));
}

std::string TCookieJar::Header(const std::string& requestHost, const std::string& path) const {
  const std::string host = Lower(requestHost);
  std::vector<const TCookie*> matching;
  for (const TCookie& c : cookies_)
    if ((c.HostOnly ? host == c.Domain : DomainMatch(host, c.Domain)) && PathMatch(path, c.Path))
      matching.push_back(&c);
  // Longer paths first; otherwise in the order they were set.
  std::stable_sort(matching.begin(), matching.end(), [](const TCookie* a, const TCookie* b) {
    return a->Path.size() > b->Path.size();
  });
  std::string header;
  for (const TCookie* c : matching) {
    if (!header.empty()) header += "; ";
    header += c->Name + "=" + c->Value;
  }
  return header;
}
