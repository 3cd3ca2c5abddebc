#pragma once
// The base of every visible window of the framework: forms and the controls on
// them. A control is a child window of a system class (or of ours) whose parent
// hands WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR* and WM_H/VSCROLL back to the
// control's object (ReflectToControl), so each control owns its events.
#include "core/Handle.h"  // winsock2 before windows.h

#include <cstdint>
#include <functional>
#include <string>

#include "core/Handle.h"

class TForm;

// A colour: an RGB value, or a system colour index with the high byte 0xFF.
using TColor = std::uint32_t;
constexpr TColor SystemColor(int index) {
  return 0xFF000000u | static_cast<TColor>(index);
}
inline const TColor clBtnFace = SystemColor(COLOR_BTNFACE);
inline const TColor clWindow = SystemColor(COLOR_WINDOW);
inline const TColor clInfoBk = SystemColor(COLOR_INFOBK);
inline const TColor clMedGray = RGB(160, 160, 164);
COLORREF ColorToRGB(TColor color);

enum class TMouseButton { Left, Right, Middle };

// Shift state of a key or mouse event (bit set).
enum TShiftState : unsigned {
  ssNone = 0,
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
};

struct TBounds {
  int left = 0, top = 0, width = 0, height = 0;
};

using TNotifyEvent = std::function<void()>;

class TControl {
 public:
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  HWND Handle() const { return hwnd_; }
  // The form this control sits on (the form itself for a form).
  TForm& Form() const { return *form_; }

  // Window text: caption of a form, label, button, box; text of an edit box.
  std::string Text() const;
  void SetText(const std::string& text);

  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;
  void SetVisible(bool visible);
  void SetFocus();

  // Position relative to the parent's client area (the screen for a form).
  TBounds Bounds() const;
  void SetBounds(int left, int top, int width, int height);
  int Left() const { return Bounds().left; }
  int Top() const { return Bounds().top; }
  int Width() const { return Bounds().width; }
  int Height() const { return Bounds().height; }
  int ClientWidth() const;
  int ClientHeight() const;

  // A font of the control's own; by default a control uses its form's font.
  void SetFont(const std::string& name, int height, bool bold = false);

  // Tooltip text shown while the pointer rests on the control; empty: none.
  void SetHint(const std::string& hint);

  // Hands a parent's notification to the child control it concerns. True when
  // the message was one of those and went to a control of ours.
  static bool ReflectToControl(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  static TControl* FromHandle(HWND hwnd);

 protected:
  TControl() = default;
  // Creates the child window of a system (or our) class on `parent`.
  void CreateChild(TControl& parent, const wchar_t* className, const std::string& text, DWORD style,
                   DWORD exStyle, const TBounds& bounds);
  // Forms bind their own window (created by TWindow) through this.
  void Attach(HWND hwnd, TForm* form);
  void Detach();

  // Reflected notifications; the defaults do nothing.
  virtual void HandleCommand(WORD code);
  virtual bool HandleNotify(NMHDR* header, LRESULT& result);
  // WM_CTLCOLOR*: the brush for the control's background; null: system default.
  virtual HBRUSH HandleCtlColor(HDC dc);
  virtual void HandleScroll(WORD code);

  // A solid brush of `color`, kept by the control.
  HBRUSH BrushOf(TColor color);

  HWND hwnd_ = nullptr;
  TForm* form_ = nullptr;

 private:
  bool ownsWindow_ = false;
  FontHandle font_;
  GdiHandle brush_;
  TColor brushColor_ = 0;
};
