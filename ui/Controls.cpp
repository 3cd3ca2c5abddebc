/*
 * Ties a window handle and a C++ object together: the object keeps the handle, and a window
 * property holds the object's address. CreateChild makes the window and Attach links the two; from
 * then on ReflectToControl, called with a message the parent received, finds the child's object
 * through FromHandle and runs its virtual handler. Text, state and bounds are not cached but asked
 * of the window at each call, so they need a live handle. Detach breaks the link before the window
 * goes.
 */
#include "ui/Controls.h"

#include <commctrl.h>

#include <stdexcept>

#include "core/Text.h"
#include "ui/Forms.h"

namespace {
// Controls of system classes keep their object in a window property, so no
// foreign window is ever taken for one of ours.
const wchar_t kControlProp[] = L"PvControl";
}  // namespace

COLORREF ColorToRGB(TColor color) {
  // The low byte is the system colour index: 0xFF000005 asks for GetSysColor(5), while 0x00A4A0A0
  // has a zero high byte and passes through as RGB.
  if ((color & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(color & 0xFFu));
  return static_cast<COLORREF>(color);
}

TControl::~TControl() {
  // Detach clears hwnd_, so the handle is kept aside for DestroyWindow. With the property gone
  // first, messages sent during destruction no longer reach this half-destroyed object.
  HWND hwnd = hwnd_;
  Detach();
  // Windows of our own class are destroyed by their TWindow part.
  if (hwnd && ownsWindow_) DestroyWindow(hwnd);
}

TControl* TControl::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  // A window without the property gives null, which callers take as "not one of ours".
  return static_cast<TControl*>(GetPropW(hwnd, kControlProp));
}

void TControl::Attach(HWND hwnd, TForm* form) {
  hwnd_ = hwnd;
  form_ = form;
  SetPropW(hwnd, kControlProp, this);
}

void TControl::Detach() {
  if (hwnd_) RemovePropW(hwnd_, kControlProp);
  hwnd_ = nullptr;
}

void TControl::CreateChild(TControl& parent, const wchar_t* className, const std::string& text,
                           DWORD style, DWORD exStyle, const TBounds& b) {
  TForm& form = parent.Form();
  HWND hwnd = CreateWindowExW(exStyle, className, Utf8ToWide(text).c_str(),
                              style | WS_CHILD | WS_VISIBLE, b.left, b.top, b.width, b.height,
                              parent.Handle(), reinterpret_cast<HMENU>(form.NextControlId()),
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) throw std::runtime_error("Unable to create a control");
  // The link is made after creation, so notifications the new control sends to its parent while it
  // is being created find no object and are not reflected.
  Attach(hwnd, &form);
  ownsWindow_ = true;
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(form.FormFont()), FALSE);
}

std::string TControl::Text() const {
  int n = GetWindowTextLengthW(hwnd_);
  // GetWindowTextW counts the terminator in its limit: for "abc", n is 3, the buffer holds 4, and
  // the call returns 3. The string is then cut to what was really copied.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd_, text.data(), n + 1);
  text.resize(static_cast<size_t>(n > 0 ? n : 0));
  return WideToUtf8(text);
}

void TControl::SetText(const std::string& text) {
  SetWindowTextW(hwnd_, Utf8ToWide(text).c_str());
}

bool TControl::Enabled() const {
  return IsWindowEnabled(hwnd_) != FALSE;
}
void TControl::SetEnabled(bool enabled) {
  EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}
bool TControl::Visible() const {
  // Reads the window's own style bit, so a control on a hidden form still counts as visible, which
  // IsWindowVisible would deny.
  return (GetWindowLongW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}
void TControl::SetVisible(bool visible) {
  ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}
void TControl::SetFocus() {
  ::SetFocus(hwnd_);
}

TBounds TControl::Bounds() const {
  RECT r;
  GetWindowRect(hwnd_, &r);
  // For a top-level window GetParent may return the owner; the WS_CHILD test keeps such bounds in
  // screen coordinates.
  HWND parent = (GetWindowLongW(hwnd_, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd_) : nullptr;
  if (parent) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void TControl::SetBounds(int left, int top, int width, int height) {
  SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

int TControl::ClientWidth() const {
  RECT r;
  GetClientRect(hwnd_, &r);
  return r.right;
}

int TControl::ClientHeight() const {
  RECT r;
  GetClientRect(hwnd_, &r);
  return r.bottom;
}

void TControl::SetFont(const std::string& name, int height, bool bold) {
  LOGFONTW lf = {};
  lf.lfHeight = height;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  lstrcpynW(lf.lfFaceName, Utf8ToWide(name).c_str(), LF_FACESIZE);
  FontHandle font(CreateFontIndirectW(&lf));
  // The window switches to the new font before font_ takes it over, so the old font is not dropped
  // while still selected there.
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  font_ = std::move(font);
}

void TControl::SetHint(const std::string& hint) {
  form_->AddHint(hwnd_, hint);
}

bool TControl::ReflectToControl(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  HWND child = nullptr;
  switch (msg) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
      child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_NOTIFY:
      child = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
      break;
    default:
      return false;
  }
  // A menu or accelerator command has a zero lParam, so child is null here and the message stays
  // with the caller.
  TControl* control = FromHandle(child);
  if (!control) return false;
  switch (msg) {
    case WM_COMMAND:
      control->HandleCommand(HIWORD(wParam));
      result = 0;
      return true;
    case WM_HSCROLL:
    case WM_VSCROLL:
      control->HandleScroll(LOWORD(wParam));
      result = 0;
      return true;
    case WM_NOTIFY:
      return control->HandleNotify(reinterpret_cast<NMHDR*>(lParam), result);
    default: {
      HBRUSH brush = control->HandleCtlColor(reinterpret_cast<HDC>(wParam));
      // Without a brush the message counts as unhandled, and the caller can let the system choose
      // the default colours.
      if (!brush) return false;
      result = reinterpret_cast<LRESULT>(brush);
      return true;
    }
  }
}

void TControl::HandleCommand(WORD) {}
bool TControl::HandleNotify(NMHDR*, LRESULT&) {
  return false;
}
HBRUSH TControl::HandleCtlColor(HDC) {
  return nullptr;
}
void TControl::HandleScroll(WORD) {}

HBRUSH TControl::BrushOf(TColor color) {
  // The null test covers the first call, when brushColor_ is 0 and black would otherwise seem to
  // be cached already. A returned brush stays valid until another colour is asked for or the
  // control goes.
  if (!brush_ || brushColor_ != color) {
    brush_.reset(CreateSolidBrush(ColorToRGB(color)));
    brushColor_ = color;
  }
  return static_cast<HBRUSH>(brush_.get());
}
