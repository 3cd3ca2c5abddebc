/*
 * Shows the uploaded file's link in a read-only field and, on the button's click, hands the
 * field's current text to the clipboard along with this form's window handle.
 */
#include "SentRes.h"

#include "ui/Clipboard.h"

TFormSentRes* FormSentRes = nullptr;

namespace {

FormArgs WindowLook() {
  FormArgs args;
  args.className = L"TFormSentRes";
  args.caption = "PVSnap - файл успешно отправлен";
  // The controls are placed by fixed numbers against this size: the button ends at 480 + 163 = 643
  // and 48 + 25 = 73, so change them together.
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
