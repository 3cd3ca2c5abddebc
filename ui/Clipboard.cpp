#include "ui/Clipboard.h"

#include <cstring>

#include "core/Text.h"

bool SetClipboardText(HWND owner, const std::string& text) {
  // Another program may hold the clipboard for a moment.
  bool opened = false;
  for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
    opened = OpenClipboard(owner) != FALSE;
    if (!opened) Sleep(20);
  }
  if (!opened) return false;
  // The text ends at its first zero, as a C string would.
  std::wstring wide = Utf8ToWide(std::string_view(text.c_str()));
  // Exactly the text and its terminator: Wine hands the whole block on.
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  bool done = false;
  EmptyClipboard();
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(block)) {
      std::memcpy(p, wide.c_str(), bytes);
      GlobalUnlock(block);
      done = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    }
    if (!done) GlobalFree(block);
  }
  CloseClipboard();
  return done;
}
