#pragma once
// A timer component: OnTimer runs in the main thread every Interval
// milliseconds while Enabled. It rides on WM_TIMER of a message-only window of
// its own, so modal loops keep it ticking.
#include <functional>

#include "ui/Window.h"

class TTimer : private TWindow {
 public:
  TTimer();
  ~TTimer() override;

  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned milliseconds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  std::function<void()> OnTimer;

 private:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void Update();

  unsigned interval_ = 1000;
  bool enabled_ = false;
};
