#pragma once
// A notification-area icon with a popup menu and balloons. The icon lives on a
// hidden top-level window of its own (class "TPvTrayIcon"), which receives the
// shell's callback message kTrayCallbackMessage and the "TaskbarCreated"
// broadcast, so the icon comes back when Explorer restarts.
#include <functional>
#include <string>
#include <vector>

#include "core/Handle.h"
#include "ui/Window.h"

// The message the shell sends for mouse actions on the icon: wParam is the
// icon id (1), lParam the mouse message (WM_LBUTTONUP, WM_RBUTTONUP, ...).
constexpr UINT kTrayCallbackMessage = WM_APP + 0x100;

enum TBalloonIcon { biNone = 0, biInfo = 1, biWarning = 2, biError = 3 };

class TTrayIcon : private TWindow {
 public:
  // Adds the icon at once; a failure is retried on the next change and when
  // the taskbar is created anew.
  explicit TTrayIcon(HICON icon);
  ~TTrayIcon() override;

  // Text shown when the pointer rests on the icon; cut to 127 characters
  // (63 with a shell older than version 5).
  void SetHint(const std::string& hint);

  // Appends an item to the popup menu; the caption "-" makes a separator. The
  // default item is drawn in bold.
  void AddMenuItem(const std::string& caption, std::function<void()> onClick,
                   bool isDefault = false);

  // Takes down a balloon that is showing, then shows this one: title cut to 63
  // characters, text to 255, the time-out given in seconds. Does nothing with
  // a shell older than version 5.
  void ShowBalloonHint(const std::string& title, const std::string& text, TBalloonIcon icon,
                       int seconds);

  // Releasing the left button over the icon.
  std::function<void()> OnLButtonUp;
  // The taskbar came back and the icon was added again.
  std::function<void()> OnTaskbarCreated;

  HWND Handle() const { return TWindow::Handle(); }
  bool Added() const { return added_; }

 private:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  NOTIFYICONDATAW Data(UINT flags) const;
  bool Add();
  bool Modify(NOTIFYICONDATAW& data);
  void ShowMenu();

  HICON icon_;
  std::wstring hint_;
  MenuHandle menu_;
  std::vector<std::function<void()>> handlers_;  // by menu id - 1
  UINT taskbarCreated_ = 0;
  bool added_ = false;
  bool modernShell_ = true;
};
