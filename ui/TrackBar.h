#pragma once
// Horizontal track bar whose tick marks its owner draws: for every value of the
// range, in turn, OnDrawTick gets the value and its point (x over the track,
// y = 0) and may write on the control's device context. No tick lines of its
// own are drawn.
#include "ui/StdCtrls.h"

class TTrackBar;

using TDrawTickEvent =
    std::function<void(TTrackBar& trackBar, HDC canvas, const POINT& location, int index)>;

struct TrackBarArgs {
  TBounds bounds = {};
  std::string hint = {};
  int min = 0;
  int max = 100;
  int position = 0;
};

class TTrackBar : public TControl {
 public:
  TTrackBar(TControl& parent, const TrackBarArgs& args);
  int Position() const;
  // Kept within the range: below it becomes the minimum, above the maximum.
  void SetPosition(int position);
  TDrawTickEvent OnDrawTick;
  TNotifyEvent OnChange;

 protected:
  bool HandleNotify(NMHDR* header, LRESULT& result) override;
  void HandleScroll(WORD code) override;
  HBRUSH HandleCtlColor(HDC dc) override;

 private:
  int min_, max_;
};
