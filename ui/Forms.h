#pragma once
// Forms and the application object.
//
// A form is a top-level window. A derived form declares its controls as
// members (built in declaration order, after the form's own window exists),
// sets event slots in its constructor and overrides FormCreate for its
// creation step. Create forms only through Application.CreateForm or
// CreateForm (below): they set the reference first, then run FormCreate; an
// exception from it is shown in an error box and start-up goes on.
#include <memory>
#include <stdexcept>
#include <vector>

#include "ui/StdCtrls.h"
#include "ui/Window.h"

enum class TBorderStyle {
  Sizeable,     // normal resizable window
  Single,       // fixed frame
  Dialog,       // fixed dialog frame, no minimise/maximise
  None,         // no border, no caption
  ToolWindow,   // small caption, close box, fixed size
  SizeToolWin,  // small caption, close box, resizable
};

enum class TPosition { Designed, ScreenCenter };
enum class TWindowState { Normal, Minimized, Maximized };

struct FormArgs {
  std::wstring className = L"TForm";  // window class (test drivers find forms by it)
  std::string caption = {};
  TBounds bounds = {0, 0, 400, 300};
  bool clientSize = false;  // bounds.width/height give the client area instead
  TBorderStyle borderStyle = TBorderStyle::Sizeable;
  TPosition position = TPosition::Designed;
  TWindowState windowState = TWindowState::Normal;
  bool stayOnTop = false;
  bool alphaBlend = false;  // layered window at alphaBlendValue of 255
  BYTE alphaBlendValue = 255;
  TColor color = clBtnFace;
  HCURSOR cursor = nullptr;  // arrow when null
  HWND owner = nullptr;      // null: the application's hidden window (none for the main form)
  // Tahoma-like dialog font that carries Cyrillic on every system locale.
  std::string fontName = "MS Shell Dlg 2";
  int fontHeight = -11;
};

// Thrown by ShowModal for a form that is already shown.
class EInvalidOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TForm : public TWindow, public TControl {
 public:
  explicit TForm(const FormArgs& args = {});
  ~TForm() override;
  HWND Handle() const { return TControl::Handle(); }

  // The creation step; run once by CreateForm after construction.
  virtual void FormCreate() {}

  std::string Caption() const { return Text(); }
  void SetCaption(const std::string& caption) { SetText(caption); }

  void Show();
  void Hide();
  // Shows the form and runs a message loop until ModalResult is set, then
  // hides it. Throws EInvalidOperation("Cannot make a visible window modal")
  // when the form is already shown.
  TModalResult ShowModal();
  // The close box, Alt+F4 and Close() ask OnCloseQuery; a modal form then
  // ends with Cancel, another form hides, and the main form ends the program.
  void Close();
  TModalResult ModalResult = TModalResult::None;
  bool IsModal() const { return modal_; }

  void SetLeft(int left);
  void SetTop(int top);
  void SetWidth(int width);
  void SetHeight(int height);

  TWindowState WindowState() const;
  void SetWindowState(TWindowState state);
  void SetStayOnTop(bool stayOnTop);
  bool StayOnTop() const;
  void SetAlphaBlend(bool alphaBlend, BYTE value);
  void SetColor(TColor color);
  void SetCursor(HCURSOR cursor);
  void BringToFront();
  void Repaint();  // paints now
  HFONT FormFont() const { return font_.get(); }

  // Event slots (all optional).
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnResize;
  std::function<void(WORD& key, unsigned shift)> OnKeyDown;
  std::function<void(bool& canClose)> OnCloseQuery;
  std::function<void(TMouseButton button, unsigned shift, int x, int y)> OnMouseDown;
  std::function<void(unsigned shift, int x, int y)> OnMouseMove;
  std::function<void(TMouseButton button, unsigned shift, int x, int y)> OnMouseUp;

  // Used by the controls: buttons of the kinds yes and cancel register here,
  // controls with a hint add it to the form's tooltip.
  void SetDefaultButton(TButton* button) { defaultButton_ = button; }
  void SetCancelButton(TButton* button) { cancelButton_ = button; }
  void AddHint(HWND control, const std::string& hint);
  UINT NextControlId() { return nextId_++; }
  void AddStatusBar(TStatusBar* bar) { statusBar_ = bar; }

  // Forms owned by this one; freed with it, last created first.
  void Own(std::unique_ptr<TForm> form) { owned_.push_back(std::move(form)); }

 protected:
  // Override for messages of your own; call TForm::WndProc for the rest.
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void ApplyPosition();
  void PressButton(TButton* button);
  void MouseEvent(UINT msg, WPARAM wParam, LPARAM lParam);

  FormArgs args_;
  FontHandle font_;
  GdiHandle colorBrush_;
  HCURSOR cursor_ = nullptr;
  HWND tooltip_ = nullptr;
  HWND lastFocus_ = nullptr;
  TButton* defaultButton_ = nullptr;
  TButton* cancelButton_ = nullptr;
  TStatusBar* statusBar_ = nullptr;
  UINT nextId_ = 100;
  bool modal_ = false;
  std::vector<std::unique_ptr<TForm>> owned_;
};

class TApplication {
 public:
  TApplication();
  ~TApplication();

  // COM for the main thread (single-threaded apartment), common controls, the
  // main-thread synchronizer of TThread. Call once, first.
  void Initialize();

  // Creates a form owned by the application into `ref`, then runs its
  // creation step. The first form created becomes the main form.
  template <typename T>
  void CreateForm(T*& ref);

  // Shows the main form (when ShowMainForm is set) and runs the message loop
  // until Terminate; then frees the forms, last created first.
  void Run();
  void Terminate();  // posts the quit message
  bool Terminated() const { return terminated_; }
  // Handles every message waiting in the queue, then returns.
  void ProcessMessages();
  // Waits for one message and handles it (used by the modal loops).
  void HandleMessage();

  TForm* MainForm() const { return mainForm_; }
  bool ShowMainForm = true;

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);

  // Minimising the main form minimises the application and fires OnMinimize.
  TNotifyEvent OnMinimize;
  void Minimize();
  void Restore();
  // Puts the application's stay-on-top forms back on top.
  void RestoreTopMosts();

  // The application-wide error report: the text, with a full stop added, in
  // an error box captioned with the title.
  void ShowException(const std::exception& error);

  // Hidden window that owns every form but the main form (no taskbar buttons).
  HWND Handle();

  // Internal: for the TForm constructor and CreateForm.
  bool TakeMainFormFlag();
  void AdoptForm(std::unique_ptr<TForm> form, TForm* asMain);
  void NotifyMainFormMinimized();

 private:
  bool ProcessMessage(MSG& msg);
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool nextIsMain_ = false;
  bool terminated_ = false;
  bool quitPosted_ = false;
  bool comInitialized_ = false;
  std::string title_ = {};
  HWND window_ = nullptr;
};

extern TApplication Application;

// Creates a form of type T into `ref`, owned by `owner` (the application when
// null), and runs its creation step; an exception from it is shown by
// Application.ShowException and the form stays created.
template <typename T>
void CreateForm(T*& ref, TForm* owner = nullptr) {
  auto form = std::make_unique<T>();
  ref = form.get();
  if (owner)
    owner->Own(std::move(form));
  else
    Application.AdoptForm(std::move(form), nullptr);
  try {
    ref->FormCreate();
  } catch (const std::exception& e) {
    Application.ShowException(e);
  }
}

template <typename T>
void TApplication::CreateForm(T*& ref) {
  nextIsMain_ = mainForm_ == nullptr;
  auto form = std::make_unique<T>();
  nextIsMain_ = false;
  ref = form.get();
  AdoptForm(std::move(form), mainForm_ ? nullptr : ref);
  try {
    ref->FormCreate();
  } catch (const std::exception& e) {
    ShowException(e);
  }
}
