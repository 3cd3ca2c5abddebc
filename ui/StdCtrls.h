#pragma once
// The standard controls the programs' windows use. Each takes its parent (a
// form, group box or panel) and a small struct of creation arguments whose
// members have defaults, so a form declares its controls as members:
//   TEdit RzEditProxyIP{GroupBox2, {.bounds = {80, 44, 140, 21}, .hint = "..."}};
// All texts are UTF-8. Reading a control always reads the window itself, so a
// control is the live value, whatever set it (the user, code or a test driver).
#include "ui/Controls.h"
#include "ui/Window.h"

enum class TModalResult { None = 0, Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct LabelArgs {
  TBounds bounds = {};
  std::string caption = {};
};

class TLabel : public TControl {
 public:
  TLabel(TControl& parent, const LabelArgs& args);

 protected:
  HBRUSH HandleCtlColor(HDC dc) override;
};

struct EditArgs {
  TBounds bounds = {};
  std::string text = {};
  std::string hint = {};
  bool readOnly = false;
  bool password = false;  // every character shown as '*'
  TColor color = clWindow;
};

class TEdit : public TControl {
 public:
  TEdit(TControl& parent, const EditArgs& args);
  bool ReadOnly() const;
  void SetReadOnly(bool readOnly);
  std::function<void()> OnChange;

 protected:
  void HandleCommand(WORD code) override;
  HBRUSH HandleCtlColor(HDC dc) override;

 private:
  TColor color_;
};

struct CheckArgs {
  TBounds bounds = {};
  std::string caption = {};
  std::string hint = {};
  bool checked = false;  // design state; fires nothing
};

// Check box and radio button: setting Checked from code fires OnClick, as a
// click by the user would (a radio button only when it becomes checked, and
// it unchecks the other radio buttons of its parent).
class TCheckBox : public TControl {
 public:
  TCheckBox(TControl& parent, const CheckArgs& args);
  bool Checked() const;
  void SetChecked(bool checked);
  TNotifyEvent OnClick;

 protected:
  void HandleCommand(WORD code) override;
  HBRUSH HandleCtlColor(HDC dc) override;
};

class TRadioButton : public TControl {
 public:
  TRadioButton(TControl& parent, const CheckArgs& args);
  bool Checked() const;
  void SetChecked(bool checked);
  TNotifyEvent OnClick;

 protected:
  void HandleCommand(WORD code) override;
  HBRUSH HandleCtlColor(HDC dc) override;
};

struct GroupBoxArgs {
  TBounds bounds = {};
  std::string caption = {};
};

// A container: controls created on it are its child windows.
class TGroupBox : public TControl {
 public:
  TGroupBox(TControl& parent, const GroupBoxArgs& args);
  ~TGroupBox() override;

 protected:
  HBRUSH HandleCtlColor(HDC dc) override;

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR refData);
};

enum class TBevelCut { None, Lowered, Raised };

struct PanelArgs {
  TBounds bounds = {};
  TBevelCut bevelInner = TBevelCut::None;
  TBevelCut bevelOuter = TBevelCut::Raised;
  TColor color = clBtnFace;
};

// A container with bevels, drawn by us.
class TPanel : public TWindow, public TControl {
 public:
  TPanel(TControl& parent, const PanelArgs& args);
  ~TPanel() override;
  HWND Handle() const { return TControl::Handle(); }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  PanelArgs args_;
};

enum class TBitBtnKind {
  Custom,  // an ordinary push button
  Yes,     // the form's default button (Enter), modal result Yes
  Cancel,  // the form's cancel button (Esc), modal result Cancel
};

struct ButtonArgs {
  TBounds bounds = {};
  std::string caption = {};
  std::string hint = {};
  TBitBtnKind kind = TBitBtnKind::Custom;
  bool isDefault = false;  // default button (Enter) without a modal result
  HICON glyph = nullptr;   // shown instead of the caption (speed buttons); not owned
  bool takesFocus = true;  // false: no tab stop and never focused, as a speed button
};

// Push button. A click first sets the form's ModalResult (when the button has
// one), then runs OnClick; a modal form closes once OnClick has returned. A
// button that takes no focus hands it back when clicked, so Enter stays with
// the form's default button.
class TButton : public TControl {
 public:
  TButton(TControl& parent, const ButtonArgs& args);
  TModalResult ModalResult = TModalResult::None;
  TNotifyEvent OnClick;
  // What a click by the user does.
  void Click();

 protected:
  void HandleCommand(WORD code) override;
};

// Status bar along the bottom of its form, no panels.
class TStatusBar : public TControl {
 public:
  explicit TStatusBar(TControl& parent);
  void Realign();  // called by the form when its size changes
};

struct ProgressBarArgs {
  TBounds bounds = {};
  int min = 0;
  int max = 100;
};

class TProgressBar : public TControl {
 public:
  TProgressBar(TControl& parent, const ProgressBarArgs& args);
  int Max() const;
  void SetMax(int max);
  int Position() const;
  void SetPosition(int position);
};
