#include "SystemError.h"

#include <cstdio>

#include "Text.h"

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  return WideToUtf8(text);
}

std::string OleErrorText(HRESULT hr) {
  std::string text = SystemErrorText(static_cast<DWORD>(hr));
  if (text.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "OLE error %08lX", static_cast<unsigned long>(hr));
    text = code;
  }
  return text;
}
