#include "TamselUtils.h"

#include <cstdio>
#include <string_view>

namespace {

// Blanks and control characters, as the settings files and edit boxes leave them.
bool IsControlOrBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimControl(std::string_view s) {
  while (!s.empty() && IsControlOrBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsControlOrBlank(s.back())) s.remove_suffix(1);
  return s;
}

void AppendPadded(std::string& out, int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::int32_t ParseNumber(std::string_view t) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < t.size() && (t[i] == '$' || t[i] == 'x' || t[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == t.size()) return 0;  // sign or prefix without digits

  if (hex) {
    std::uint32_t value = 0;
    int significant = 0;
    for (; i < t.size(); ++i) {
      int d = HexDigit(t[i]);
      if (d < 0) return 0;
      if ((value != 0 || d != 0) && ++significant > 8) return 0;
      value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    // A 32-bit pattern: FFFFFFFF is -1, and a sign negates the pattern.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
  }

  std::int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    value = value * 10 + (t[i] - '0');
    if (value > 2147483648LL) return 0;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return 0;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::string DateTimeStamp(const std::string& DateSep, const std::string& DateTimeSep,
                          const std::string& TimeSep, const TDateTime& DateTime) {
  std::string out;
  AppendPadded(out, DateTime.Year, 4);
  out += DateSep;
  AppendPadded(out, DateTime.Month, 2);
  out += DateSep;
  AppendPadded(out, DateTime.Day, 2);
  out += DateTimeSep;
  AppendPadded(out, DateTime.Hour, 2);
  out += TimeSep;
  AppendPadded(out, DateTime.Minute, 2);
  out += TimeSep;
  AppendPadded(out, DateTime.Second, 2);
  return out;
}

std::int32_t StrToIntSafe(const std::string& S) noexcept {
  try {
    std::string compact;
    for (char c : TrimControl(S))
      if (c != ' ') compact.push_back(c);
    return ParseNumber(compact);
  } catch (...) {
    return 0;
  }
}
