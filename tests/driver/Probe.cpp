// Small stand-ins that show what the rig's own tests drive: a message box, a
// tray icon and a form with an edit box, a check box and a button, each
// reporting on stdout what it received.
#include "Driver.h"
// Needs windows.h first.
#include <shellapi.h>

namespace {

constexpr UINT kTrayCallback = WM_APP + 7;

LRESULT CALLBACK TrayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kTrayCallback) {
    OutLine("callback " + std::to_string(static_cast<unsigned>(wp)) + " " +
            std::to_string(static_cast<unsigned>(lp)));
    return 0;
  }
  if (msg == WM_TIMER || msg == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

enum { kEditId = 101, kCheckId = 102, kButtonId = 103 };

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      UINT id = LOWORD(wp), code = HIWORD(wp);
      if (id == kEditId && code != EN_CHANGE) return 0;
      std::string line = "command " + std::to_string(id) + " " + std::to_string(code);
      if (id == kButtonId || id == IDOK || id == IDCANCEL) {
        line += " check=" + std::to_string(SendDlgItemMessageW(hwnd, kCheckId, BM_GETCHECK, 0, 0));
        line += " text=" + ToUtf8(WindowText(GetDlgItem(hwnd, kEditId)));
      }
      OutLine(line);
      return 0;
    }
    case WM_TIMER:
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int CmdProbeForm(const Args& a) {
  UINT lifetimeS = static_cast<UINT>(a.OptNum(L"--lifetime", 60));
  WNDCLASSW wc{};
  wc.lpfnWndProc = FormProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"PvDriverFormProbe";
  RegisterClassW(&wc);
  HWND form = CreateWindowW(wc.lpszClassName, L"pvdriver form", WS_OVERLAPPEDWINDOW, 200, 200, 320,
                            160, nullptr, nullptr, wc.hInstance, nullptr);
  if (!form) return kFailed;
  auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int y, int id) {
    return CreateWindowW(cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, y, 280, 24,
                         form, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), wc.hInstance,
                         nullptr);
  };
  HWND edit = child(L"Edit", L"", WS_BORDER | ES_AUTOHSCROLL, 10, kEditId);
  child(L"Button", L"Использовать прокси", BS_AUTOCHECKBOX, 40, kCheckId);
  child(L"Button", L"&Save", BS_DEFPUSHBUTTON, 70, kButtonId);
  ShowWindow(form, SW_SHOW);
  UpdateWindow(form);
  SetFocus(edit);
  SetTimer(form, 1, lifetimeS * 1000, nullptr);
  OutLine("ready " + std::to_string(HwndNum(form)));
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(form, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return kOk;
}

int CmdProbeMsgBox(const Args& a) {
  int r = MessageBoxW(nullptr, a.Text(0).c_str(), a.Text(1).c_str(), MB_YESNO | MB_ICONQUESTION);
  OutLine(r == IDYES ? "yes" : r == IDNO ? "no" : std::to_string(r));
  return kOk;
}

int CmdProbeTray(const Args& a) {
  UINT lifetimeS = static_cast<UINT>(a.OptNum(L"--lifetime", 60));
  WNDCLASSW wc{};
  wc.lpfnWndProc = TrayProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PvDriverTrayProbe";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(wc.lpszClassName, L"pvdriver tray", 0, 0, 0, 0, 0, nullptr, nullptr,
                            wc.hInstance, nullptr);
  if (!hwnd) return kFailed;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = static_cast<UINT>(a.OptNum(L"--id", 1));
  nid.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  nid.uCallbackMessage = kTrayCallback;
  nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wcscpy_s(nid.szTip, L"pvdriver tray");
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    Err("Shell_NotifyIcon failed");
    return kFailed;
  }
  OutLine("ready " + std::to_string(HwndNum(hwnd)) + " " + std::to_string(kTrayCallback));
  SetTimer(hwnd, 1, lifetimeS * 1000, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  Shell_NotifyIconW(NIM_DELETE, &nid);
  return kOk;
}
