#pragma once
// Text inside the programs is UTF-8; these convert at the Windows boundary and
// where bytes leave the process in the system's 8-bit code page.
#include <string>
#include <string_view>

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

#ifdef _WIN32
// The system's ANSI code page (CP_ACP), e.g. for INI files and 8-bit records.
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);
// Any code page, for protocol charsets (KOI8-R = 20866 and the like).
std::string Utf8ToCodePage(std::string_view text, unsigned codePage);
std::string CodePageToUtf8(std::string_view text, unsigned codePage);
#endif
