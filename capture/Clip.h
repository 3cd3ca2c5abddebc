#pragma once
// The rubber band: a borderless grey window at 90 of 255 opacity that shows
// the selection while the user drags. It is an ordinary window below the
// topmost overlay; the overlay creates, places and frees it.
#include "ui/Forms.h"

class TFormClip : public TForm {
 public:
  TFormClip();

  // The selection in the overlay's client coordinates; FSelLeft <= FSelRight
  // and FSelTop <= FSelBottom always hold. FLastX/FLastY: the previous move.
  int FSelLeft = 0;
  int FSelRight = 0;
  int FSelTop = 0;
  int FSelBottom = 0;
  int FLastX = 0;
  int FLastY = 0;
};
