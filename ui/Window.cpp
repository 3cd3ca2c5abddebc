/*
 * Creates windows and routes their messages to the objects behind them. CreateHandle registers the
 * class if needed and passes the object to CreateWindowExW; Hook picks it up at WM_NCCREATE and
 * from then on calls its virtual WndProc. Whether DestroyHandle or the system ends the window,
 * hwnd_ is null afterwards.
 */
#include "ui/Window.h"

#include <set>
#include <stdexcept>

#include "ui/Forms.h"

namespace {

void RegisterClassOnce(const std::wstring& name, HCURSOR cursor, WNDPROC proc) {
  static std::set<std::wstring> registered;
  // The cursor counts only for the first window of a class name; later ones find the name here and
  // keep the registered cursor.
  if (registered.count(name)) return;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  wc.lpszClassName = name.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error("Unable to register a window class");
  registered.insert(name);
}

}  // namespace

TWindow::~TWindow() {
  DestroyHandle();
}

TWindow* TWindow::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  // Only windows whose procedure is our hook carry our object pointer.
  if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) != &TWindow::Hook)
    return nullptr;
  return reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void TWindow::CreateHandle(const WindowArgs& args) {
  RegisterClassOnce(args.className, args.cursor, &TWindow::Hook);
  HWND hwnd = CreateWindowExW(args.exStyle, args.className.c_str(), args.title.c_str(), args.style,
                              args.x, args.y, args.width, args.height, args.parent, args.menuOrId,
                              GetModuleHandleW(nullptr), this);
  if (!hwnd) throw std::runtime_error("Unable to create a window");
  hwnd_ = hwnd;
}

// As the object pointer is cleared first, WM_DESTROY and WM_NCDESTROY get default handling on this
// path and do not reach WndProc. A second call finds hwnd_ null and does nothing.
void TWindow::DestroyHandle() {
  if (hwnd_) {
    HWND hwnd = hwnd_;
    // Messages sent while the window goes must not reach a half-destroyed object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    DestroyWindow(hwnd);
  }
}

LRESULT TWindow::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

LRESULT CALLBACK TWindow::Hook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TWindow* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<TWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set already here, since WndProc runs for WM_NCCREATE and WM_CREATE before CreateWindowExW
    // returns.
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // Some messages, such as WM_GETMINMAXINFO, can come before WM_NCCREATE, when no object is stored
  // yet.
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    LRESULT r = self->WndProc(msg, wParam, lParam);
    // Cleared only after WndProc, because the default handling there still passes hwnd_ on.
    self->hwnd_ = nullptr;
    return r;
  }
  try {
    return self->WndProc(msg, wParam, lParam);
  } catch (const std::exception& e) {
    Application.ShowException(e);
    return 0;
  }
}
