/*
 * Runs the forms and the message loop of the application. TApplication fetches each message, lets
 * the dialog manager treat keys meant for a form's controls, and dispatches the rest;
 * TForm::WndProc turns what arrives into events, closing, focus and painting, or reflects it to a
 * child control. ShowModal runs the same HandleMessage in a nested loop until ModalResult is set.
 * Terminate posts a quit message, and the terminated_ flag set on its arrival ends the nested
 * loops and then Run, which destroys the forms.
 */
#include "ui/Forms.h"

#include <commctrl.h>
#include <objbase.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "core/Text.h"
#include "ui/Dialogs.h"
#include "ui/Synchronizer.h"

TApplication Application;

namespace {

struct FrameStyle {
  DWORD style;
  DWORD exStyle;
};

// Both halves are needed together: the extended style affects the frame's size too, so the
// constructor gives both to AdjustWindowRectEx and to the window.
FrameStyle StyleOf(TBorderStyle border) {
  switch (border) {
    case TBorderStyle::Sizeable:
      return {WS_OVERLAPPEDWINDOW, 0};
    case TBorderStyle::Single:
      return {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0};
    case TBorderStyle::Dialog:
      return {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, WS_EX_DLGMODALFRAME};
    case TBorderStyle::None:
      return {WS_POPUP, 0};
    case TBorderStyle::ToolWindow:
      return {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW};
    case TBorderStyle::SizeToolWin:
      return {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW};
  }
  return {WS_OVERLAPPEDWINDOW, 0};
}

unsigned ShiftOf(WPARAM mouseKeys) {
  unsigned s = ssNone;
  if (mouseKeys & MK_SHIFT) s |= ssShift;
  if (mouseKeys & MK_CONTROL) s |= ssCtrl;
  if (mouseKeys & MK_LBUTTON) s |= ssLeft;
  if (mouseKeys & MK_RBUTTON) s |= ssRight;
  if (mouseKeys & MK_MBUTTON) s |= ssMiddle;
  // Mouse messages carry no flag for Alt, so it is asked for separately; a negative GetKeyState
  // means the key is down.
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

unsigned KeyShift() {
  unsigned s = ssNone;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

TForm* FormOf(HWND hwnd) {
  return dynamic_cast<TForm*>(TWindow::FromHandle(hwnd));
}

}  // namespace

// --- TForm ----------------------------------------------------------------

TForm::TForm(const FormArgs& args) : args_(args), cursor_(args.cursor) {
  // Taking the flag also clears it, so of the forms constructed after it is set just the first
  // gets true.
  bool isMain = Application.TakeMainFormFlag();
  FrameStyle frame = StyleOf(args.borderStyle);
  DWORD exStyle = frame.exStyle | WS_EX_CONTROLPARENT;
  if (args.stayOnTop) exStyle |= WS_EX_TOPMOST;
  if (args.alphaBlend) exStyle |= WS_EX_LAYERED;
  RECT r = {args.bounds.left, args.bounds.top, args.bounds.left + args.bounds.width,
            args.bounds.top + args.bounds.height};
  // Here the bounds describe the client area; the rectangle grows outwards by the frame, which
  // also moves left and top.
  if (args.clientSize) AdjustWindowRectEx(&r, frame.style, FALSE, exStyle);

  WindowArgs w;
  w.className = args.className;
  w.title = Utf8ToWide(args.caption);
  w.style = frame.style | WS_CLIPCHILDREN;
  w.exStyle = exStyle;
  w.x = r.left;
  w.y = r.top;
  w.width = r.right - r.left;
  w.height = r.bottom - r.top;
  // An explicit owner comes first. The main form otherwise has none, and other forms belong to the
  // application's hidden window.
  w.parent = args.owner ? args.owner : (isMain ? nullptr : Application.Handle());
  CreateHandle(w);
  // Attach needs the finished handle, and from here on TControl's methods work on the form too.
  Attach(TWindow::Handle(), this);
  if (args.alphaBlend) SetLayeredWindowAttributes(Handle(), 0, args.alphaBlendValue, LWA_ALPHA);

  LOGFONTW lf = {};
  lf.lfHeight = args.fontHeight;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, Utf8ToWide(args.fontName).c_str(), LF_FACESIZE);
  font_.reset(CreateFontIndirectW(&lf));
  colorBrush_.reset(CreateSolidBrush(ColorToRGB(args.color)));
}

TForm::~TForm() {
  // Owned forms first, while this one still stands.
  while (!owned_.empty()) owned_.pop_back();
  // Handlers may refer to objects that are already going away, so they are emptied before the
  // destruction below can send further messages.
  OnShow = nullptr;
  OnHide = nullptr;
  OnResize = nullptr;
  OnKeyDown = nullptr;
  OnCloseQuery = nullptr;
  OnMouseDown = nullptr;
  OnMouseMove = nullptr;
  OnMouseUp = nullptr;
  if (tooltip_) DestroyWindow(tooltip_);
  Detach();
  DestroyHandle();
}

// A 300-pixel form on a screen 1920 wide lands at x = (1920 - 300) / 2 = 810. It runs at each
// Show, so a centred form that was moved returns to the middle.
void TForm::ApplyPosition() {
  if (args_.position != TPosition::ScreenCenter) return;
  TBounds b = Bounds();
  int x = (GetSystemMetrics(SM_CXSCREEN) - b.width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - b.height) / 2;
  SetWindowPos(Handle(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show() {
  ApplyPosition();
  int cmd = SW_SHOWNORMAL;
  if (args_.windowState == TWindowState::Minimized) cmd = SW_SHOWMINIMIZED;
  if (args_.windowState == TWindowState::Maximized) cmd = SW_SHOWMAXIMIZED;
  // SW_SHOWNORMAL would restore a form the user has minimized or maximized; SW_SHOW leaves its
  // state alone.
  if (Visible() && cmd == SW_SHOWNORMAL) cmd = SW_SHOW;
  ShowWindow(Handle(), cmd);
}

void TForm::Hide() {
  ShowWindow(Handle(), SW_HIDE);
}

namespace {

struct DisabledWindows {
  HWND keep;
  std::vector<HWND> list;
};

BOOL CALLBACK DisableOne(HWND hwnd, LPARAM param) {
  auto* d = reinterpret_cast<DisabledWindows*>(param);
  // Records just the windows it disables itself. One that was already disabled, for instance by an
  // outer modal form, stays so when this one ends.
  if (hwnd != d->keep && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    EnableWindow(hwnd, FALSE);
    d->list.push_back(hwnd);
  }
  return TRUE;
}

}  // namespace

// Blocks the caller but keeps handling messages: disables the thread's other top-level windows,
// shows the form and loops until a result is accepted. The returned value is taken before the
// Restore object hides the form.
TModalResult TForm::ShowModal() {
  if (Visible() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  // Read before windows are disabled, which could change the active one.
  HWND previous = GetActiveWindow();
  // A control still holding the mouse would keep receiving its messages although its window is
  // about to be disabled.
  if (GetCapture()) ReleaseCapture();
  DisabledWindows disabled{Handle(), {}};
  EnumThreadWindows(GetCurrentThreadId(), &DisableOne, reinterpret_cast<LPARAM>(&disabled));
  EnableWindow(Handle(), TRUE);
  modal_ = true;
  ModalResult = TModalResult::None;
  // Undoing this in a destructor covers an exception thrown out of a handler as well; otherwise
  // the other windows would stay disabled.
  struct Restore {
    TForm* form;
    DisabledWindows& disabled;
    HWND previous;
    ~Restore() {
      for (HWND h : disabled.list)
        if (IsWindow(h)) EnableWindow(h, TRUE);
      // Hide after re-enabling, so the system activates one of ours next.
      form->Hide();
      form->modal_ = false;
      if (previous && IsWindow(previous) && IsWindowVisible(previous)) SetActiveWindow(previous);
    }
  } restore{this, disabled, previous};

  Show();
  SetForegroundWindow(Handle());
  for (;;) {
    Application.HandleMessage();
    // The quit message is taken from the queue just once; the lasting flag lets each enclosing
    // modal loop end in turn.
    if (Application.Terminated()) ModalResult = TModalResult::Cancel;
    if (ModalResult == TModalResult::None) continue;
    bool canClose = true;
    // While the program is ending the question is skipped, so a refusal cannot hold up the exit.
    if (OnCloseQuery && !Application.Terminated()) OnCloseQuery(canClose);
    if (canClose) break;
    // A refused close clears the result, or the next message would ask again.
    ModalResult = TModalResult::None;
  }
  return ModalResult;
}

void TForm::Close() {
  // A modal form just sets its result here; the loop in ShowModal asks OnCloseQuery, so the
  // question is not put twice.
  if (modal_) {
    ModalResult = TModalResult::Cancel;
    return;
  }
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(canClose);
  if (!canClose) return;
  // Closing the main form ends the program, any other form is merely hidden and can be shown
  // again.
  if (Application.MainForm() == this)
    Application.Terminate();
  else
    Hide();
}

void TForm::SetLeft(int left) {
  TBounds b = Bounds();
  SetBounds(left, b.top, b.width, b.height);
}
void TForm::SetTop(int top) {
  TBounds b = Bounds();
  SetBounds(b.left, top, b.width, b.height);
}
void TForm::SetWidth(int width) {
  TBounds b = Bounds();
  SetBounds(b.left, b.top, width, b.height);
}
void TForm::SetHeight(int height) {
  TBounds b = Bounds();
  SetBounds(b.left, b.top, b.width, height);
}

TWindowState TForm::WindowState() const {
  // A hidden form reports the state it will take when shown, which is what Show reads from args_.
  if (!Visible()) return args_.windowState;
  if (IsIconic(Handle())) return TWindowState::Minimized;
  if (IsZoomed(Handle())) return TWindowState::Maximized;
  return TWindowState::Normal;
}

void TForm::SetWindowState(TWindowState state) {
  // Stored even for a visible form, since Show uses it the next time.
  args_.windowState = state;
  if (!Visible()) return;
  switch (state) {
    case TWindowState::Normal:
      ShowWindow(Handle(), SW_RESTORE);
      break;
    case TWindowState::Minimized:
      ShowWindow(Handle(), SW_MINIMIZE);
      break;
    case TWindowState::Maximized:
      ShowWindow(Handle(), SW_MAXIMIZE);
      break;
  }
}

void TForm::SetStayOnTop(bool stayOnTop) {
  args_.stayOnTop = stayOnTop;
  SetWindowPos(Handle(), stayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool TForm::StayOnTop() const {
  return args_.stayOnTop;
}

void TForm::SetAlphaBlend(bool alphaBlend, BYTE value) {
  args_.alphaBlend = alphaBlend;
  args_.alphaBlendValue = value;
  LONG ex = GetWindowLongW(Handle(), GWL_EXSTYLE);
  if (alphaBlend) {
    // The layered style must be set first; SetLayeredWindowAttributes fails on a window without
    // it.
    SetWindowLongW(Handle(), GWL_EXSTYLE, ex | WS_EX_LAYERED);
    SetLayeredWindowAttributes(Handle(), 0, value, LWA_ALPHA);
  } else {
    SetWindowLongW(Handle(), GWL_EXSTYLE, ex & ~WS_EX_LAYERED);
  }
}

void TForm::SetColor(TColor color) {
  args_.color = color;
  colorBrush_.reset(CreateSolidBrush(ColorToRGB(color)));
  InvalidateRect(Handle(), nullptr, TRUE);
}

void TForm::SetCursor(HCURSOR cursor) {
  // Takes effect at the next WM_SETCURSOR, that is, when the mouse next moves over the form.
  cursor_ = cursor;
}

void TForm::BringToFront() {
  SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TForm::Repaint() {
  RedrawWindow(Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TForm::AddHint(HWND control, const std::string& hint) {
  // One tooltip window serves the whole form and is created with the first hint. If that fails the
  // hint is dropped quietly.
  if (!tooltip_) {
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!tooltip_) return;
    // Setting a maximum width is what makes a tooltip break long text into lines.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 400);
  }
  std::wstring text = Utf8ToWide(hint);
  TTTOOLINFOW ti = {};
  ti.cbSize = sizeof(ti);
  // The tool is identified by the control's handle, and the tooltip watches that control's mouse
  // messages by itself.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = Handle();
  ti.uId = reinterpret_cast<UINT_PTR>(control);
  ti.lpszText = text.data();
  // Removing the old entry first makes a repeated call replace the hint; with an empty hint the
  // removal is all that happens.
  SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  if (!hint.empty()) SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void TForm::PressButton(TButton* button) {
  // The keyboard path checks what a mouse click could not get past: a disabled or hidden button is
  // not pressed.
  if (button && button->Enabled() && button->Visible()) button->Click();
}

void TForm::MouseEvent(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The coordinates are signed: with the mouse captured, a point left of the form has a low word
  // such as 0xFFFB, which means -5 and not 65531.
  int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  unsigned shift = ShiftOf(wParam);
  switch (msg) {
    case WM_MOUSEMOVE:
      if (OnMouseMove) OnMouseMove(shift, x, y);
      return;
    case WM_LBUTTONDOWN:
    // The second press of a double click arrives as its own message; treating it as a press gives
    // handlers two downs for two ups.
    case WM_LBUTTONDBLCLK:
      if (OnMouseDown) OnMouseDown(TMouseButton::Left, shift, x, y);
      return;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      if (OnMouseDown) OnMouseDown(TMouseButton::Right, shift, x, y);
      return;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      if (OnMouseDown) OnMouseDown(TMouseButton::Middle, shift, x, y);
      return;
    case WM_LBUTTONUP:
      if (OnMouseUp) OnMouseUp(TMouseButton::Left, shift, x, y);
      return;
    case WM_RBUTTONUP:
      if (OnMouseUp) OnMouseUp(TMouseButton::Right, shift, x, y);
      return;
    case WM_MBUTTONUP:
      if (OnMouseUp) OnMouseUp(TMouseButton::Middle, shift, x, y);
      return;
  }
}

// A case that returns has dealt with the message; one that breaks lets it go on to
// ReflectToControl and then to the default handling.
LRESULT TForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  switch (msg) {
    case WM_COMMAND:
      // Enter and Esc, as the dialog manager reports them (no control handle).
      if (lParam == 0 && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        if (LOWORD(wParam) == IDCANCEL) {
          PressButton(cancelButton_);
        } else {
          // Enter presses the focused button if a button has the focus, else the form's default
          // one.
          auto* focused = dynamic_cast<TButton*>(TControl::FromHandle(GetFocus()));
          PressButton(focused ? focused : defaultButton_);
        }
        return 0;
      }
      break;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_SHOWWINDOW:
      // A nonzero lParam means the change comes from the owner window being minimized or restored,
      // or the like, and not from a ShowWindow call; it raises no event.
      if (lParam == 0) {
        if (wParam && OnShow) OnShow();
        if (!wParam && OnHide) OnHide();
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Remembers the focused control for the next activation.
        if (focus && IsChild(Handle(), focus)) lastFocus_ = focus;
      } else {
        // The remembered control may be gone, disabled or hidden by now; then the first control in
        // tab order takes the focus.
        HWND focus = lastFocus_ && IsChild(Handle(), lastFocus_) && IsWindowEnabled(lastFocus_) &&
                             IsWindowVisible(lastFocus_)
                         ? lastFocus_
                         : GetNextDlgTabItem(Handle(), nullptr, FALSE);
        if (focus) {
          ::SetFocus(focus);
          // Default handling would move the focus to the form itself and undo the choice.
          return 0;
        }
      }
      break;
    case WM_SIZE:
      // The status bar moves first, so an OnResize handler finds it in its new place.
      if (statusBar_) statusBar_->Realign();
      if (OnResize) OnResize();
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits itself, so they are masked off: 0xF023 still means
      // 0xF020, SC_MINIMIZE.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Application.MainForm() == this) {
        // Minimizing comes before the notice, so OnMinimize runs with the form already minimized.
        LRESULT r = TWindow::WndProc(msg, wParam, lParam);
        Application.NotifyMainFormMinimized();
        return r;
      }
      break;
    case WM_SETCURSOR:
      // Limited to the form's own client area, so controls and the sizing borders keep their
      // cursors.
      if (cursor_ && reinterpret_cast<HWND>(wParam) == Handle() && LOWORD(lParam) == HTCLIENT) {
        ::SetCursor(cursor_);
        return TRUE;
      }
      break;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(Handle(), &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(colorBrush_.get()));
      // Nonzero tells the system that the background is done.
      return 1;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (OnKeyDown) {
        WORD key = static_cast<WORD>(wParam);
        OnKeyDown(key, KeyShift());
        // A key that is zero after the handler ran counts as consumed and goes no further.
        if (key == 0) return 0;
      }
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      MouseEvent(msg, wParam, lParam);
      return 0;
    default:
      break;
  }
  if (ReflectToControl(msg, wParam, lParam, result)) return result;
  return TWindow::WndProc(msg, wParam, lParam);
}

// --- TApplication ---------------------------------------------------------

TApplication::TApplication() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  title_ = WideToUtf8(name);
}

TApplication::~TApplication() {
  while (!forms_.empty()) forms_.pop_back();
  if (window_) DestroyWindow(window_);
  if (comInitialized_) CoUninitialize();
}

void TApplication::Initialize() {
  // S_FALSE, returned when COM was already initialized on this thread, counts as success and also
  // needs its CoUninitialize.
  comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  // Creates the hidden window now, before the synchronizer is installed and before forms need an
  // owner.
  Handle();
  InstallMainThreadSynchronizer();
}

HWND TApplication::Handle() {
  // Created on first use, so a dialog shown before Initialize still gets an owner. It has no size
  // and stays hidden.
  if (!window_) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    wc.lpszClassName = L"TApplication";
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, L"TApplication", Utf8ToWide(title_).c_str(), WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  return window_;
}

bool TApplication::TakeMainFormFlag() {
  return std::exchange(nextIsMain_, false);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form, TForm* asMain) {
  // Ownership moves into forms_, while mainForm_ is a plain pointer and is valid as long as the
  // form stays in that list.
  forms_.push_back(std::move(form));
  if (asMain) mainForm_ = asMain;
}

void TApplication::Run() {
  if (!mainForm_) return;
  // An end requested before the loop (PVPost without arguments) shows nothing.
  if (ShowMainForm && !quitPosted_) mainForm_->Show();
  while (!terminated_) HandleMessage();
  while (!forms_.empty()) forms_.pop_back();
  mainForm_ = nullptr;
}

void TApplication::Terminate() {
  // This flag is set at once, terminated_ not until the quit message is taken from the queue; Run
  // checks this one before showing the main form.
  quitPosted_ = true;
  PostQuitMessage(0);
}

bool TApplication::ProcessMessage(MSG& msg) {
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  // Tab, Enter and Esc between the controls of a form.
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  // Messages addressed to the form itself skip the dialog manager, so its OnKeyDown sees Tab,
  // Enter and Esc too.
  if (root && root != msg.hwnd && FormOf(root) && IsDialogMessageW(root, &msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

// Empties the queue without waiting, so a long operation can call it to keep the windows alive;
// handlers may run inside the call.
void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ProcessMessage(msg);
}

void TApplication::HandleMessage() {
  MSG msg;
  BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  // On an error msg was not filled in and must not be dispatched.
  if (got == -1) return;
  if (got == 0) msg.message = WM_QUIT;
  ProcessMessage(msg);
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  if (window_) SetWindowTextW(window_, Utf8ToWide(title).c_str());
}

void TApplication::Minimize() {
  // ShowWindow sends no WM_SYSCOMMAND, so the notice below is not a second one from
  // TForm::WndProc.
  if (mainForm_ && mainForm_->Visible()) ShowWindow(mainForm_->Handle(), SW_MINIMIZE);
  NotifyMainFormMinimized();
}

void TApplication::NotifyMainFormMinimized() {
  if (OnMinimize) OnMinimize();
}

void TApplication::Restore() {
  if (mainForm_ && IsIconic(mainForm_->Handle())) ShowWindow(mainForm_->Handle(), SW_RESTORE);
}

void TApplication::RestoreTopMosts() {
  auto raise = [](TForm& form) {
    if (form.StayOnTop() && form.Visible())
      SetWindowPos(form.Handle(), HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  };
  // Covers the forms given to AdoptForm; those held elsewhere are not in this list.
  for (auto& form : forms_) raise(*form);
}

void TApplication::ShowException(const std::exception& error) {
  std::string text = error.what();
  // Adds a full stop after characters above '.' in code order: "failed" becomes "failed.", while a
  // text ending in "." or "!" stays as it is. The cast makes bytes of non-ASCII letters count as
  // high, where a signed char would be negative.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  ShowErrorBox(title_, text);
}
