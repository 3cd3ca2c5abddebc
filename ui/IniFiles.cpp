/*
 * Reads and writes single INI values, with every typed access going through the string form.
 * ReadBool calls ReadInteger, which calls ReadString and hands the text to IniStrToIntDef; the
 * writers turn their value into text and end in WriteString. The object holds just the file name,
 * so each call goes to the profile functions anew, converting UTF-8 to wide characters on the way
 * in and back on the way out.
 */
#include "ui/IniFiles.h"

#include "core/Handle.h"  // winsock2 before windows.h

#include <cstdint>

#include "core/Text.h"

int IniStrToIntDef(const std::string& text, int def) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A lone sign or prefix, such as "-" or "$", has no digits and gives the default, like empty
  // text.
  if (i >= text.size()) return def;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return def;
    value = value * base + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit total cannot wrap however long the text is.
    if (value > 0xFFFFFFFFull) return def;
  }
  if (base == 10) {
    // Decimal must fit a 32-bit signed number; hexadecimal is its bit pattern.
    if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return def;
    std::int64_t v = static_cast<std::int64_t>(value);
    return static_cast<int>(negative ? -v : v);
  }
  auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  // Negating as unsigned avoids signed overflow for $80000000; "$FFFFFFFF" gives -1 and
  // "-$FFFFFFFF" gives 1.
  return negative ? static_cast<int>(0u - static_cast<std::uint32_t>(v)) : v;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const {
  wchar_t buffer[2048];
  DWORD n = GetPrivateProfileStringW(Utf8ToWide(section).c_str(), Utf8ToWide(ident).c_str(),
                                     Utf8ToWide(def).c_str(), buffer, 2048,
                                     Utf8ToWide(fileName_).c_str());
  return WideToUtf8(std::wstring_view(buffer, n));
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) const {
  // The empty default makes a missing key fail the parse, so it ends in def as well.
  return IniStrToIntDef(ReadString(section, ident, ""), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
  if (!WritePrivateProfileStringW(Utf8ToWide(section).c_str(), Utf8ToWide(ident).c_str(),
                                  Utf8ToWide(value).c_str(), Utf8ToWide(fileName_).c_str()))
    throw EIniFileException("Unable to write to " + fileName_);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}
