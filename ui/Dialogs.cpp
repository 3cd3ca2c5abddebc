/*
 * Builds message boxes as ordinary modal forms and wraps the system's folder and file pickers.
 * MessageDlg and ShowErrorBox both go through RunMessageForm, which constructs a TMessageForm
 * sized to its text, runs it with ShowModal and hands back the pressed button's result. Each of
 * these dialogs takes its owner from DialogOwner at the moment it opens. The pickers leave their
 * result strings untouched when the user cancels.
 */
#include "ui/Dialogs.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/Text.h"
#include "ui/Forms.h"

namespace {

const char* CaptionOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning:
      return "Warning";
    case TMsgDlgType::Error:
      return "Error";
    case TMsgDlgType::Information:
      return "Information";
    case TMsgDlgType::Confirmation:
      return "Confirm";
  }
  return "";
}

const wchar_t* IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning:
      return IDI_WARNING;
    case TMsgDlgType::Error:
      return IDI_ERROR;
    case TMsgDlgType::Information:
      return IDI_INFORMATION;
    case TMsgDlgType::Confirmation:
      return IDI_QUESTION;
  }
  return IDI_APPLICATION;
}

struct ButtonInfo {
  const char* caption;
  TModalResult result;
};

ButtonInfo InfoOf(TMsgDlgBtn button) {
  switch (button) {
    case TMsgDlgBtn::Yes:
      return {"&Yes", TModalResult::Yes};
    case TMsgDlgBtn::No:
      return {"&No", TModalResult::No};
    case TMsgDlgBtn::OK:
      return {"OK", TModalResult::Ok};
    case TMsgDlgBtn::Cancel:
      return {"Cancel", TModalResult::Cancel};
  }
  return {"", TModalResult::None};
}

// The window a dialog belongs to: the active form of ours, so the dialog
// stays above it (also above a stay-on-top one), else the application.
HWND DialogOwner() {
  HWND active = GetActiveWindow();
  // The active window may be a plain window or a hidden one; the cast accepts forms alone, and the
  // visibility test avoids an owner that cannot be seen.
  if (active && IsWindowVisible(active) && dynamic_cast<TForm*>(TWindow::FromHandle(active)))
    return active;
  return Application.Handle();
}

class TMessageForm : public TForm {
 public:
  // The form starts without a size: the text is measured first, the layout follows from it, and
  // the controls are created last at their final places.
  TMessageForm(const std::string& caption, const std::string& text, const wchar_t* icon,
               const std::vector<TMsgDlgBtn>& buttons)
      : TForm({.className = L"TMessageForm",
               .caption = caption,
               .borderStyle = TBorderStyle::Dialog,
               .position = TPosition::ScreenCenter,
               .owner = DialogOwner()}) {
    const int margin = 12, iconSize = 32, buttonWidth = 75, buttonHeight = 25, gap = 8;
    std::wstring wtext = Utf8ToWide(text);

    // The right edge is the wrapping limit: half the screen, at least 200 pixels. DT_CALCRECT then
    // draws nothing but shrinks or grows the rectangle to the wrapped text.
    RECT textRect = {0, 0, std::max(200, GetSystemMetrics(SM_CXSCREEN) / 2), 0};
    {
      HDC dc = GetDC(Handle());
      // Measuring must use the font the label gets below, or the text would wrap differently
      // there. The old font goes back before the DC is released.
      HGDIOBJ old = SelectObject(dc, FormFont());
      DrawTextW(dc, wtext.c_str(), -1, &textRect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, old);
      ReleaseDC(Handle(), dc);
    }
    int textLeft = margin + iconSize + margin;
    // An empty text may measure no height; one pixel keeps the label's size positive.
    int textHeight = std::max<int>(static_cast<int>(textRect.bottom), 1);
    int bodyHeight = std::max(iconSize, textHeight);
    // The gap after the last button is taken off: two buttons need 2 * (75 + 8) - 8 = 158 pixels.
    int buttonsWidth = static_cast<int>(buttons.size()) * (buttonWidth + gap) - gap;
    int textWidth = static_cast<int>(textRect.right);
    // The wider of the text row and the button row decides. With 200 pixels of text, 56 + 200 + 12
    // = 268 beats the 158 + 24 = 182 that two buttons need.
    int clientWidth = std::max(textLeft + textWidth + margin, buttonsWidth + 2 * margin);
    int buttonTop = margin + bodyHeight + margin + 4;
    int clientHeight = buttonTop + buttonHeight + margin;

    // SetBounds takes the outer size, so the frame and caption are added to the client size. The
    // position given there is provisional, as ShowModal centres the form when showing it.
    RECT frame = {0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, GetWindowLongW(Handle(), GWL_STYLE), FALSE,
                       GetWindowLongW(Handle(), GWL_EXSTYLE));
    SetBounds(0, 0, frame.right - frame.left, frame.bottom - frame.top);

    HWND iconWnd =
        CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin,
                        iconSize, iconSize, Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(iconWnd, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
    // Text lower than the icon is centred beside it: 16 pixels of text next to the 32 of the icon
    // start 8 pixels below the margin.
    HWND textWnd =
        CreateWindowExW(0, L"STATIC", wtext.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, textLeft,
                        margin + (bodyHeight - textHeight) / 2, textWidth, textHeight, Handle(),
                        nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(textWnd, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont()), FALSE);

    // Yes/OK is the default button; No or Cancel (else OK) the cancel button.
    auto has = [&](TMsgDlgBtn b) {
      return std::find(buttons.begin(), buttons.end(), b) != buttons.end();
    };
    TMsgDlgBtn defaultButton = has(TMsgDlgBtn::Yes) ? TMsgDlgBtn::Yes : TMsgDlgBtn::OK;
    // Cancel wins over No, so in a Yes/No/Cancel box Esc means Cancel, while in a Yes/No box it
    // means No.
    TMsgDlgBtn cancelButton = has(TMsgDlgBtn::Cancel) ? TMsgDlgBtn::Cancel
                              : has(TMsgDlgBtn::No)   ? TMsgDlgBtn::No
                                                      : TMsgDlgBtn::OK;
    int x = (clientWidth - buttonsWidth) / 2;
    for (TMsgDlgBtn b : buttons) {
      ButtonInfo info = InfoOf(b);
      auto button = std::make_unique<TButton>(
          *this, ButtonArgs{.bounds = {x, buttonTop, buttonWidth, buttonHeight},
                            .caption = info.caption,
                            .hint = {},
                            .kind = TBitBtnKind::Custom,
                            .isDefault = b == defaultButton,
                            .glyph = nullptr});
      // The result is stored on the button; the form keeps a plain pointer to the cancel button,
      // whose owner is buttons_.
      button->ModalResult = info.result;
      if (b == cancelButton) SetCancelButton(button.get());
      buttons_.push_back(std::move(button));
      x += buttonWidth + gap;
    }
  }

  // The buttons go while the form's window still stands, before the base destructor destroys it.
  ~TMessageForm() override { buttons_.clear(); }

  // Enter presses a focused button in preference to the default one, so the focus has to start on
  // the default button.
  void FocusDefault() {
    for (auto& b : buttons_)
      if (GetWindowLongW(b->Handle(), GWL_STYLE) & BS_DEFPUSHBUTTON) b->SetFocus();
  }

 private:
  std::vector<std::unique_ptr<TButton>> buttons_;
};

TModalResult RunMessageForm(const std::string& caption, const std::string& text,
                            const wchar_t* icon, const std::vector<TMsgDlgBtn>& buttons) {
  TMessageForm form(caption, text, icon, buttons);
  // The handler refers to the local form, which is sound because ShowModal returns before the form
  // leaves this scope.
  form.OnShow = [&form] { form.FocusDefault(); };
  MessageBeep(icon == IDI_ERROR ? MB_ICONHAND : MB_OK);
  TModalResult result = form.ShowModal();
  // Closing by the caption's button yields Cancel even in a box that has just OK. None is mapped
  // too, so callers need not handle it.
  return result == TModalResult::None ? TModalResult::Cancel : result;
}

}  // namespace

TModalResult MessageDlg(const std::string& text, TMsgDlgType type,
                        std::initializer_list<TMsgDlgBtn> buttons) {
  return RunMessageForm(CaptionOf(type), text, IconOf(type), std::vector<TMsgDlgBtn>(buttons));
}

void ShowErrorBox(const std::string& caption, const std::string& text) {
  RunMessageForm(caption, text, IDI_ERROR, {TMsgDlgBtn::OK});
}

bool TSelectFolderDialog::Execute() {
  std::wstring title = Utf8ToWide(Title);
  wchar_t display[MAX_PATH] = {};
  BROWSEINFOW bi = {};
  bi.hwndOwner = DialogOwner();
  bi.pszDisplayName = display;
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
  if (!pidl) return false;
  // MAX_PATH would be too short for long paths, hence the large buffer; it is cut at the
  // terminator afterwards.
  std::wstring path(32768, L'\0');
  bool ok =
      SHGetPathFromIDListEx(pidl, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
  // The item list belongs to the caller, so it is freed before the result is checked, on success
  // and failure alike.
  CoTaskMemFree(pidl);
  if (!ok) return false;
  path.resize(wcslen(path.c_str()));
  SelectedPathName = WideToUtf8(path);
  return true;
}

bool TOpenDialog::Execute() {
  std::wstring buffer = Utf8ToWide(FileName);
  // The current FileName stays at the front as the initial choice, and the zeros that pad the
  // buffer end it.
  buffer.resize(32768, L'\0');
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = DialogOwner();
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  // The programs write capture files to the current folder; a picker must not move it.
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return false;
  buffer.resize(wcslen(buffer.c_str()));
  FileName = WideToUtf8(buffer);
  return true;
}
