#pragma once
// The one window-procedure hook of the framework. A TWindow creates a window of
// a class registered here; the object pointer travels in the creation
// parameters, is kept in GWLP_USERDATA from WM_NCCREATE on and cleared at
// WM_NCDESTROY. Every message then goes to the object's virtual WndProc. An
// exception thrown by a handler never crosses into the system: it is shown by
// the application's error report and the message counts as handled.
#include "core/Handle.h"  // winsock2 before windows.h

#include <string>

struct WindowArgs {
  std::wstring className = L"TPvWindow";  // registered on first use
  std::wstring title = {};
  DWORD style = WS_OVERLAPPEDWINDOW;
  DWORD exStyle = 0;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = CW_USEDEFAULT, height = CW_USEDEFAULT;
  HWND parent = nullptr;  // owner of a top-level window, parent of a child, or HWND_MESSAGE
  HMENU menuOrId = nullptr;
  HCURSOR cursor = nullptr;  // class cursor; arrow when null
};

class TWindow {
 public:
  TWindow() = default;
  virtual ~TWindow();
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  HWND Handle() const { return hwnd_; }

  // The object behind a window of ours, or null for any other window.
  static TWindow* FromHandle(HWND hwnd);

 protected:
  // Creates the window; throws std::runtime_error when the system refuses.
  void CreateHandle(const WindowArgs& args);
  // Destroys the window now (also done by the destructor).
  void DestroyHandle();
  // Default handling: DefWindowProcW.
  virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK Hook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
};
