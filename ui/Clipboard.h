#pragma once
// Text onto the clipboard, for the "copy" buttons of both programs.
#include <windows.h>

#include <string>

// Puts `text` on the clipboard as Unicode text, up to its first zero byte;
// false when the clipboard stays busy or no memory is left. `owner` becomes
// the clipboard's owner window.
bool SetClipboardText(HWND owner, const std::string& text);
