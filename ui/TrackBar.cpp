/*
 * Wraps the system track bar and hands the painting of its ticks to a callback. The range is fixed
 * at construction, and SetPosition clamps to it. Scroll notifications end in OnChange, while
 * custom-draw notifications come through HandleNotify, which leaves all but the ticks to the
 * control.
 */
#include "ui/TrackBar.h"

#include <commctrl.h>

#include <algorithm>

TTrackBar::TTrackBar(TControl& parent, const TrackBarArgs& args) : min_(args.min), max_(args.max) {
  // TBS_TOP puts the tick area, which we draw, above the channel.
  CreateChild(parent, TRACKBAR_CLASSW, "", TBS_HORZ | TBS_TOP | TBS_AUTOTICKS | WS_TABSTOP, 0,
              args.bounds);
  SendMessageW(hwnd_, TBM_SETRANGEMIN, FALSE, min_);
  SendMessageW(hwnd_, TBM_SETRANGEMAX, FALSE, max_);
  SendMessageW(hwnd_, TBM_SETTICFREQ, 1, 0);
  SendMessageW(hwnd_, TBM_SETPAGESIZE, 0, 10);
  SetPosition(args.position);
  if (!args.hint.empty()) SetHint(args.hint);
}

int TTrackBar::Position() const {
  return static_cast<int>(SendMessageW(hwnd_, TBM_GETPOS, 0, 0));
}

void TTrackBar::SetPosition(int position) {
  SendMessageW(hwnd_, TBM_SETPOS, TRUE, std::clamp(position, min_, max_));
}

void TTrackBar::HandleScroll(WORD) {
  if (OnChange) OnChange();
}

HBRUSH TTrackBar::HandleCtlColor(HDC dc) {
  SetBkMode(dc, TRANSPARENT);
  return GetSysColorBrush(COLOR_BTNFACE);
}

bool TTrackBar::HandleNotify(NMHDR* header, LRESULT& result) {
  if (header->code != NM_CUSTOMDRAW) return false;
  auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
  if (draw->dwDrawStage == CDDS_PREPAINT) {
    // Without this answer the control would not announce its parts one by one, and the tick stage
    // below would never come.
    result = CDRF_NOTIFYITEMDRAW;
    return true;
  }
  if (draw->dwDrawStage != CDDS_ITEMPREPAINT || draw->dwItemSpec != TBCD_TICS) {
    result = CDRF_DODEFAULT;
    return true;
  }
  // The ticks are ours: the same spacing the control uses for its own, the
  // thumb's centre over each value.
  if (OnDrawTick) {
    RECT channel, thumb;
    SendMessageW(hwnd_, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    SendMessageW(hwnd_, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    int half = (thumb.right - thumb.left) / 2;
    // With a channel from 10 to 211 and a thumb 10 wide, half is 5, left 15 and width 190, so
    // value 50 of 0 to 100 lands at x = 110.
    int left = channel.left + half;
    int width = (channel.right - half - 1) - left;
    // At least 1, so equal limits cause no division by zero and give one tick at the left end.
    int range = std::max(1, max_ - min_);
    HDC dc = draw->hdc;
    int saved = SaveDC(dc);
    for (int value = min_; value <= max_; ++value) {
      POINT location = {left + width * (value - min_) / range, 0};
      OnDrawTick(*this, dc, location, value);
    }
    RestoreDC(dc, saved);
  }
  result = CDRF_SKIPDEFAULT;
  return true;
}
