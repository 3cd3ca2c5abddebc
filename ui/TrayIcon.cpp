/*
 * Keeps one notification-area icon in step with its object through Shell_NotifyIconW. Each request
 * starts from Data, which names the icon by window and id, and changes go through Modify, which
 * adds the icon first if it is not there. The shell's mouse messages arrive in WndProc and lead to
 * OnLButtonUp or to the menu, whose chosen id picks a handler.
 */
#include "ui/TrayIcon.h"

#include <shellapi.h>
#include <shlwapi.h>

#include "core/Text.h"

namespace {

constexpr UINT kIconId = 1;

// Balloons and 128-character tips came with version 5 of the shell library.
bool ShellIsVersion5() {
  HMODULE shell = GetModuleHandleW(L"shell32.dll");
  if (!shell) return true;
  auto get = reinterpret_cast<DLLGETVERSIONPROC>(
      reinterpret_cast<void*>(GetProcAddress(shell, "DllGetVersion")));
  if (!get) return false;
  DLLVERSIONINFO info{};
  info.cbSize = sizeof info;
  if (FAILED(get(&info))) return false;
  return info.dwMajorVersion >= 5;
}

// The limit leaves out the terminator: 200 characters into szTip with limit 127 copy 127 and put
// the zero at index 127. The array size caps a limit that is too large.
template <size_t N>
void CopyCut(wchar_t (&target)[N], const std::wstring& text, size_t limit) {
  size_t n = text.size() < limit ? text.size() : limit;
  if (n >= N) n = N - 1;
  text.copy(target, n);
  target[n] = L'\0';
}

}  // namespace

TTrayIcon::TTrayIcon(HICON icon) : icon_(icon), menu_(CreatePopupMenu()) {
  modernShell_ = ShellIsVersion5();
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  WindowArgs args;
  args.className = L"TPvTrayIcon";
  args.style = WS_POPUP;  // top-level, so that the broadcast reaches it
  args.x = args.y = args.width = args.height = 0;
  CreateHandle(args);
  Add();
}

TTrayIcon::~TTrayIcon() {
  // The icon goes while its window still exists; the base destructor destroys that afterwards.
  // icon_ itself is not destroyed here.
  if (added_) {
    NOTIFYICONDATAW data = Data(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
}

NOTIFYICONDATAW TTrayIcon::Data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = TWindow::Handle();
  data.uID = kIconId;
  data.uFlags = flags;
  return data;
}

bool TTrayIcon::Add() {
  NOTIFYICONDATAW data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon_;
  CopyCut(data.szTip, hint_, modernShell_ ? 127 : 63);
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  return added_;
}

bool TTrayIcon::Modify(NOTIFYICONDATAW& data) {
  // Add sends the icon and tip from the stored fields, so a hint set while there was no icon still
  // appears.
  if (!added_ && !Add()) return false;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void TTrayIcon::SetHint(const std::string& hint) {
  hint_ = Utf8ToWide(hint);
  NOTIFYICONDATAW data = Data(NIF_TIP);
  CopyCut(data.szTip, hint_, modernShell_ ? 127 : 63);
  Modify(data);
}

void TTrayIcon::AddMenuItem(const std::string& caption, std::function<void()> onClick,
                            bool isDefault) {
  if (caption == "-") {
    AppendMenuW(menu_.get(), MF_SEPARATOR, 0, nullptr);
    return;
  }
  handlers_.push_back(std::move(onClick));
  // Ids start at 1, because TrackPopupMenu returns 0 when nothing is chosen; the first item gets 1
  // and runs handlers_[0]. Separators use up no id.
  UINT id = static_cast<UINT>(handlers_.size());
  AppendMenuW(menu_.get(), MF_STRING, id, Utf8ToWide(caption).c_str());
  if (isDefault) SetMenuDefaultItem(menu_.get(), id, FALSE);
}

void TTrayIcon::ShowBalloonHint(const std::string& title, const std::string& text,
                                TBalloonIcon icon, int seconds) {
  if (!modernShell_) return;
  NOTIFYICONDATAW hide = Data(NIF_INFO);  // an empty text takes a balloon down
  if (!Modify(hide)) return;
  NOTIFYICONDATAW data = Data(NIF_INFO);
  CopyCut(data.szInfoTitle, Utf8ToWide(title), 63);
  CopyCut(data.szInfo, Utf8ToWide(text), 255);
  data.dwInfoFlags = static_cast<DWORD>(icon);
  data.uTimeout = static_cast<UINT>(seconds) * 1000;
  Modify(data);
}

void TTrayIcon::ShowMenu() {
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close on a click elsewhere.
  SetForegroundWindow(TWindow::Handle());
  UINT id = static_cast<UINT>(TrackPopupMenu(menu_.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x,
                                             at.y, 0, TWindow::Handle(), nullptr));
  // This empty message forces a task switch to our window, without which the next menu may close
  // at once.
  PostMessageW(TWindow::Handle(), WM_NULL, 0, 0);
  if (id >= 1 && id <= handlers_.size() && handlers_[id - 1]) handlers_[id - 1]();
}

LRESULT TTrayIcon::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kTrayCallbackMessage) {
    switch (LOWORD(lParam)) {
      case WM_LBUTTONUP:
        if (OnLButtonUp) OnLButtonUp();
        break;
      case WM_RBUTTONUP:
        ShowMenu();
        break;
    }
    return 0;
  }
  // Zero means the registration failed; without this test the WM_NULL that ShowMenu posts would
  // then be taken for the broadcast.
  if (taskbarCreated_ != 0 && msg == taskbarCreated_) {
    // A new shell has no icon of ours; the old one may still hold it when the
    // message came for another reason, so take that down first.
    NOTIFYICONDATAW old = Data(0);
    Shell_NotifyIconW(NIM_DELETE, &old);
    if (Add() && OnTaskbarCreated) OnTaskbarCreated();
    return 0;
  }
  return TWindow::WndProc(msg, wParam, lParam);
}
