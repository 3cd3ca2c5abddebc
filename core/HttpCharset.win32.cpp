/*
 * Hands each charset conversion to a code page helper, with the page taken from the TCharset or,
 * for system bytes, left to the ANSI pair.
 */
#include "HttpCharset.h"

// winsock2.h must come before windows.h
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "Text.h"

std::string Utf8ToCharset(std::string_view text, const TCharset& charset) {
  return Utf8ToCodePage(text, charset.CodePage);
}

std::string CharsetToUtf8(std::string_view bytes, const TCharset& charset) {
  return CodePageToUtf8(bytes, charset.CodePage);
}

std::string SystemBytesToUtf8(std::string_view bytes) {
  return AnsiToUtf8(bytes);
}
std::string Utf8ToSystemBytes(std::string_view text) {
  return Utf8ToAnsi(text);
}

// The machine's default language, not the signed-in user's.
unsigned SystemLanguageId() {
  return GetSystemDefaultLangID();
}
