/*
 * Wraps the standard Windows controls, plus a self-drawn panel, as objects with event slots.
 * Constructors create the child window first and then send it its initial state. Windows notifies
 * a control's parent, not the control, so the parent's procedure passes such messages through
 * ReflectToControl to HandleCommand and HandleCtlColor here, and HandleCommand fires the slots.
 * Group boxes and panels can be parents too and therefore reflect messages themselves. Buttons and
 * the status bar also register with their form, which takes its modal result from a clicked
 * button.
 */
#include "ui/StdCtrls.h"

#include <commctrl.h>

#include "ui/Forms.h"

namespace {

// Static-like controls draw on the colour of the form they sit on.
HBRUSH ParentBackground(HDC dc) {
  // Text is drawn without its own background box, over the returned brush. That brush belongs to
  // the system and must not be deleted.
  SetBkMode(dc, TRANSPARENT);
  return GetSysColorBrush(COLOR_BTNFACE);
}

DWORD TabStop() {
  return WS_TABSTOP;
}

}  // namespace

// --- TLabel ---------------------------------------------------------------

TLabel::TLabel(TControl& parent, const LabelArgs& args) {
  CreateChild(parent, WC_STATICW, args.caption, SS_LEFT, 0, args.bounds);
}

HBRUSH TLabel::HandleCtlColor(HDC dc) {
  return ParentBackground(dc);
}

// --- TEdit ----------------------------------------------------------------

TEdit::TEdit(TControl& parent, const EditArgs& args) : color_(args.color) {
  DWORD style = TabStop() | ES_AUTOHSCROLL;
  if (args.readOnly) style |= ES_READONLY;
  if (args.password) style |= ES_PASSWORD;
  CreateChild(parent, WC_EDITW, args.text, style, WS_EX_CLIENTEDGE, args.bounds);
  // Sets the mask to an asterisk in place of the control's default character.
  if (args.password) SendMessageW(hwnd_, EM_SETPASSWORDCHAR, L'*', 0);
  if (!args.hint.empty()) SetHint(args.hint);
}

bool TEdit::ReadOnly() const {
  // The style bit is read live from the window, where EM_SETREADONLY changes it, so no copy can
  // get out of step.
  return (GetWindowLongW(hwnd_, GWL_STYLE) & ES_READONLY) != 0;
}
void TEdit::SetReadOnly(bool readOnly) {
  SendMessageW(hwnd_, EM_SETREADONLY, readOnly, 0);
}

void TEdit::HandleCommand(WORD code) {
  // Windows also sends EN_CHANGE when WM_SETTEXT changes a single-line box, so OnChange can fire
  // without any typing.
  if (code == EN_CHANGE && OnChange) OnChange();
}

HBRUSH TEdit::HandleCtlColor(HDC dc) {
  // A disabled box keeps the system's grey; otherwise our own colour, which a
  // read-only box (drawn as static) would not get by default.
  if (!Enabled()) return nullptr;
  // The background colour covers the cells behind the text and the brush the rest of the box, so
  // both must use the same colour.
  SetBkColor(dc, ColorToRGB(color_));
  return BrushOf(color_);
}

// --- TCheckBox ------------------------------------------------------------

TCheckBox::TCheckBox(TControl& parent, const CheckArgs& args) {
  // The automatic style toggles the box before BN_CLICKED arrives, so Checked() already gives the
  // new state inside OnClick.
  CreateChild(parent, WC_BUTTONW, args.caption, BS_AUTOCHECKBOX | TabStop(), 0, args.bounds);
  if (args.checked) SendMessageW(hwnd_, BM_SETCHECK, BST_CHECKED, 0);
  if (!args.hint.empty()) SetHint(args.hint);
}

bool TCheckBox::Checked() const {
  return SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked) {
  // Setting the present state fires nothing, which also stops a handler that sets the same value
  // again from recursing.
  if (Checked() == checked) return;
  SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  // BM_SETCHECK sends no BN_CLICKED, so the event has to be fired here.
  if (OnClick) OnClick();
}

void TCheckBox::HandleCommand(WORD code) {
  if (code == BN_CLICKED && OnClick) OnClick();
}

HBRUSH TCheckBox::HandleCtlColor(HDC dc) {
  return ParentBackground(dc);
}

// --- TRadioButton ---------------------------------------------------------

TRadioButton::TRadioButton(TControl& parent, const CheckArgs& args) {
  CreateChild(parent, WC_BUTTONW, args.caption, BS_AUTORADIOBUTTON | TabStop(), 0, args.bounds);
  if (args.checked) SendMessageW(hwnd_, BM_SETCHECK, BST_CHECKED, 0);
  if (!args.hint.empty()) SetHint(args.hint);
}

bool TRadioButton::Checked() const {
  return SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TRadioButton::SetChecked(bool checked) {
  if (Checked() == checked) return;
  SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  // Unchecking leaves the siblings alone and, unlike a check box, fires no OnClick.
  if (!checked) return;
  // BM_SETCHECK does not clear the other buttons as a user's click does. Here the group is every
  // TRadioButton directly under the same parent, so independent groups need separate parents. The
  // cleared siblings get no OnClick.
  for (HWND sibling = GetWindow(GetParent(hwnd_), GW_CHILD); sibling;
       sibling = GetWindow(sibling, GW_HWNDNEXT)) {
    if (sibling != hwnd_ && dynamic_cast<TRadioButton*>(FromHandle(sibling)))
      SendMessageW(sibling, BM_SETCHECK, BST_UNCHECKED, 0);
  }
  if (OnClick) OnClick();
}

void TRadioButton::HandleCommand(WORD code) {
  if (code == BN_CLICKED && OnClick) OnClick();
}

HBRUSH TRadioButton::HandleCtlColor(HDC dc) {
  return ParentBackground(dc);
}

// --- TGroupBox ------------------------------------------------------------

TGroupBox::TGroupBox(TControl& parent, const GroupBoxArgs& args) {
  CreateChild(parent, WC_BUTTONW, args.caption, BS_GROUPBOX | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT,
              args.bounds);
  SetWindowSubclass(hwnd_, &TGroupBox::SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this));
}

TGroupBox::~TGroupBox() {
  // The procedure and the id 1 together identify the subclass, so both must match the
  // constructor's call.
  RemoveWindowSubclass(hwnd_, &TGroupBox::SubclassProc, 1);
}

HBRUSH TGroupBox::HandleCtlColor(HDC dc) {
  return ParentBackground(dc);
}

// The system's group box would drop its children's notifications; they go to
// the children's objects like on a form.
LRESULT CALLBACK TGroupBox::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR) {
  LRESULT result = 0;
  try {
    // Exceptions from event handlers are caught here because they must not unwind through the
    // system's message dispatch.
    if (ReflectToControl(msg, wParam, lParam, result)) return result;
  } catch (const std::exception& e) {
    Application.ShowException(e);
    return 0;
  }
  if (msg == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
    // A nonzero result tells Windows that the background is already erased.
    return 1;
  }
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

// --- TPanel ---------------------------------------------------------------

TPanel::TPanel(TControl& parent, const PanelArgs& args) : args_(args) {
  WindowArgs w;
  w.className = L"TPanel";
  w.style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
  w.exStyle = WS_EX_CONTROLPARENT;
  w.x = args.bounds.left;
  w.y = args.bounds.top;
  w.width = args.bounds.width;
  w.height = args.bounds.height;
  w.parent = parent.Handle();
  // The form's counter supplies the id, so the panel shares one number sequence with whatever else
  // draws from it.
  w.menuOrId = reinterpret_cast<HMENU>(parent.Form().NextControlId());
  CreateHandle(w);
  // The panel makes its window through TWindow, not CreateChild, so it must link itself as a
  // control once the handle exists.
  Attach(TWindow::Handle(), &parent.Form());
}

TPanel::~TPanel() {
  // The body runs before the base destructors, so the control link is cut before the TWindow part
  // goes.
  Detach();
}

namespace {

// Draws a one-pixel bevel and shrinks r by one pixel per side, so a second call draws inside the
// first. For a 100 by 50 rectangle the top line covers x 0 to 98 and the right line x 99, leaving
// r as 1, 1, 99, 49. With None, r stays unchanged and the next bevel takes the outer edge.
void Frame(HDC dc, RECT& r, TBevelCut cut) {
  if (cut == TBevelCut::None) return;
  HBRUSH topLeft =
      GetSysColorBrush(cut == TBevelCut::Raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
  HBRUSH bottomRight =
      GetSysColorBrush(cut == TBevelCut::Raised ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
  RECT line = {r.left, r.top, r.right - 1, r.top + 1};
  FillRect(dc, &line, topLeft);
  line = {r.left, r.top, r.left + 1, r.bottom - 1};
  FillRect(dc, &line, topLeft);
  line = {r.left, r.bottom - 1, r.right, r.bottom};
  FillRect(dc, &line, bottomRight);
  line = {r.right - 1, r.top, r.right, r.bottom};
  FillRect(dc, &line, bottomRight);
  InflateRect(&r, -1, -1);
}

}  // namespace

LRESULT TPanel::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (ReflectToControl(msg, wParam, lParam, result)) return result;
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(TWindow::Handle(), &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, BrushOf(args_.color));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(TWindow::Handle(), &ps);
      RECT r;
      GetClientRect(TWindow::Handle(), &r);
      Frame(dc, r, args_.bevelOuter);
      Frame(dc, r, args_.bevelInner);
      EndPaint(TWindow::Handle(), &ps);
      return 0;
    }
    case WM_SIZE:
      // The bevels follow the edges, so the whole panel is repainted; otherwise old lines could
      // remain inside an enlarged one.
      InvalidateRect(TWindow::Handle(), nullptr, TRUE);
      break;
  }
  return TWindow::WndProc(msg, wParam, lParam);
}

// --- TButton --------------------------------------------------------------

namespace {

// The button's own press gives it the focus before it captures the mouse;
// handing the focus back right there keeps the press and the click intact.
LRESULT CALLBACK RefuseFocusProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                 DWORD_PTR) {
  if (msg == WM_SETFOCUS) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    HWND back = reinterpret_cast<HWND>(wParam);
    // wParam is the window losing the focus. When it is null, outside this form or disabled, the
    // form's first tab stop takes the focus instead.
    if (!back || !IsChild(root, back) || !IsWindowEnabled(back))
      back = GetNextDlgTabItem(root, nullptr, FALSE);
    if (back && back != hwnd) ::SetFocus(back);
    return 0;
  }
  // The subclass removes itself at the window's last message, so no owner has to do it.
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &RefuseFocusProc, id);
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

}  // namespace

TButton::TButton(TControl& parent, const ButtonArgs& args) {
  // The kind Yes makes a button the default even when isDefault is false.
  bool isDefault = args.isDefault || args.kind == TBitBtnKind::Yes;
  DWORD style = (args.takesFocus ? TabStop() : 0) | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  if (args.glyph) style |= BS_ICON;
  CreateChild(parent, WC_BUTTONW, args.caption, style, 0, args.bounds);
  if (!args.takesFocus) SetWindowSubclass(hwnd_, &RefuseFocusProc, 1, 0);
  if (args.glyph)
    SendMessageW(hwnd_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(args.glyph));
  if (!args.hint.empty()) SetHint(args.hint);
  switch (args.kind) {
    case TBitBtnKind::Yes:
      ModalResult = TModalResult::Yes;
      break;
    case TBitBtnKind::Cancel:
      ModalResult = TModalResult::Cancel;
      Form().SetCancelButton(this);
      break;
    case TBitBtnKind::Custom:
      break;
  }
  // The form keeps one default button, so the last one registered replaces any earlier one; the
  // same holds for cancel.
  if (isDefault) Form().SetDefaultButton(this);
}

void TButton::Click() {
  // The form's result is set before OnClick runs, so the handler can still change it, for example
  // back to None.
  if (ModalResult != TModalResult::None) Form().ModalResult = ModalResult;
  if (OnClick) OnClick();
}

void TButton::HandleCommand(WORD code) {
  if (code == BN_CLICKED) Click();
}

// --- TStatusBar -----------------------------------------------------------

TStatusBar::TStatusBar(TControl& parent) {
  // Empty bounds suffice because a status bar places itself along the parent's bottom edge.
  CreateChild(parent, STATUSCLASSNAMEW, "", SBARS_SIZEGRIP | CCS_BOTTOM, 0, {});
  Form().AddStatusBar(this);
}

void TStatusBar::Realign() {
  // The bar works out its place from the parent's client area and ignores the zero sizes.
  SendMessageW(hwnd_, WM_SIZE, 0, 0);
}

// --- TProgressBar ---------------------------------------------------------

TProgressBar::TProgressBar(TControl& parent, const ProgressBarArgs& args) {
  CreateChild(parent, PROGRESS_CLASSW, "", 0, 0, args.bounds);
  SendMessageW(hwnd_, PBM_SETRANGE32, args.min, args.max);
}

int TProgressBar::Max() const {
  return static_cast<int>(SendMessageW(hwnd_, PBM_GETRANGE, FALSE, 0));
}

void TProgressBar::SetMax(int max) {
  // PBM_SETRANGE32 sets both ends at once, so the lower one is read first (TRUE asks for it, FALSE
  // for the upper) and passed back unchanged.
  int min = static_cast<int>(SendMessageW(hwnd_, PBM_GETRANGE, TRUE, 0));
  SendMessageW(hwnd_, PBM_SETRANGE32, min, max);
}

int TProgressBar::Position() const {
  return static_cast<int>(SendMessageW(hwnd_, PBM_GETPOS, 0, 0));
}
void TProgressBar::SetPosition(int position) {
  // The control moves a position outside the range to the nearest limit, so raise the maximum
  // before setting a larger position.
  SendMessageW(hwnd_, PBM_SETPOS, position, 0);
}
