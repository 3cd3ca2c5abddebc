/*
 * Builds the rubber band's window from a fixed look with empty bounds, covering nothing until it
 * is placed.
 */
#include "Clip.h"

namespace {

FormArgs RubberBandLook() {
  FormArgs args;
  args.className = L"TFormClip";
  args.bounds = {0, 0, 0, 0};
  args.borderStyle = TBorderStyle::None;
  args.alphaBlend = true;
  args.alphaBlendValue = 90;
  args.color = clMedGray;
  return args;
}

}  // namespace

TFormClip::TFormClip() : TForm(RubberBandLook()) {}
