// The main form's platform-neutral rules: the progress percentage and the test
// that decides whether an answer may be handed to a browser.
#include "Main.h"

#include <climits>

int UploadPercent(std::int64_t workCount, std::int64_t workCountMax, bool busy) {
  if (workCountMax == 0) return 0;
  // The product wraps like the 64-bit arithmetic it stands for instead of
  // overflowing; the quotient goes through extended precision and is truncated.
  auto product = static_cast<std::int64_t>(static_cast<std::uint64_t>(workCount) * 100u);
  long double quotient = static_cast<long double>(product) / static_cast<long double>(workCountMax);
  int p;
  if (quotient >= static_cast<long double>(INT_MAX))
    p = INT_MAX;
  else if (quotient <= static_cast<long double>(INT_MIN))
    p = INT_MIN;
  else
    p = static_cast<int>(quotient);
  if (busy && p != INT_MIN) p -= 1;
  return p < 0 ? 0 : p;
}

bool IsWebLink(const std::string& text) {
  auto startsWith = [&](const char* scheme) {
    size_t n = std::char_traits<char>::length(scheme);
    if (text.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return false;
  // Nothing that could end a quoted argument or split a command line.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == '"') return false;
  return true;
}
