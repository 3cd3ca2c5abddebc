#include "SentRes.h"

#include <cstring>

#include "core/Text.h"

TFormSentRes* FormSentRes = nullptr;

namespace {

FormArgs WindowLook() {
  FormArgs args;
  args.className = L"TFormSentRes";
  args.caption = "PVSnap - файл успешно отправлен";
  args.bounds = {0, 0, 651, 84};
  args.clientSize = true;
  args.borderStyle = TBorderStyle::ToolWindow;
  args.position = TPosition::ScreenCenter;
  args.stayOnTop = true;
  return args;
}

EditArgs ResultLook() {
  EditArgs args;
  args.bounds = {8, 16, 633, 21};
  args.readOnly = true;
  args.color = clInfoBk;
  return args;
}

ButtonArgs CopyButtonLook() {
  ButtonArgs args;
  args.bounds = {480, 48, 163, 25};
  args.caption = "&Копировать в буфер";
  args.kind = TBitBtnKind::Yes;
  return args;
}

}  // namespace

TFormSentRes::TFormSentRes()
    : TForm(WindowLook()), RzEditResult(*this, ResultLook()), BitBtn1(*this, CopyButtonLook()) {
  BitBtn1.OnClick = [this] { BitBtn1Click(); };
}

void TFormSentRes::BitBtn1Click() {
  SetClipboardText(Handle(), RzEditResult.Text());
}

bool SetClipboardText(HWND owner, const std::string& text) {
  // Another program may hold the clipboard for a moment.
  bool opened = false;
  for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
    opened = OpenClipboard(owner) != FALSE;
    if (!opened) Sleep(20);
  }
  if (!opened) return false;
  std::wstring wide = Utf8ToWide(text);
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
