/*
 * Both setters store their value and go through Update, which rebuilds the system timer from the
 * two fields; WM_TIMER then comes back through WndProc to OnTimer.
 */
#include "ui/Timer.h"

namespace {
constexpr UINT_PTR kTimerId = 1;
}

TTimer::TTimer() {
  WindowArgs args;
  args.className = L"TPvTimer";
  args.style = 0;
  args.x = args.y = args.width = args.height = 0;
  args.parent = HWND_MESSAGE;
  CreateHandle(args);
}

TTimer::~TTimer() {
  if (Handle()) KillTimer(Handle(), kTimerId);
}

void TTimer::SetInterval(unsigned milliseconds) {
  interval_ = milliseconds;
  Update();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Update();
}

// Setting the timer again restarts its period, as a change of either
// property should.
void TTimer::Update() {
  KillTimer(Handle(), kTimerId);
  if (enabled_ && interval_ > 0) SetTimer(Handle(), kTimerId, interval_, nullptr);
}

LRESULT TTimer::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER && wParam == kTimerId) {
    // KillTimer leaves a WM_TIMER that is already queued, so one can still arrive after the timer
    // was disabled.
    if (enabled_ && OnTimer) OnTimer();
    return 0;
  }
  return TWindow::WndProc(msg, wParam, lParam);
}
