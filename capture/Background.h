#pragma once
// The selection overlay: a nearly transparent topmost window over the whole
// virtual screen on which the user drags the rubber band, and the capture that
// turns the selection into an uploaded picture.
#include <string>
#include <vector>

// Picture handed to the encoders: rows top-down, three bytes per pixel (R, G, B).
struct TRgbImage {
  int Width = 0;
  int Height = 0;
  std::vector<unsigned char> Pixels;
};

// Truecolour 8-bit PNG, every row with filter Sub, zlib level 7, IDAT chunks of
// 65,535 bytes, no ancillary chunks. Throws std::runtime_error.
std::vector<unsigned char> EncodePng(const TRgbImage& image);
// Baseline JFIF 1.01 (float DCT, 4:2:0) at `quality` 0..100. Throws.
std::vector<unsigned char> EncodeJpeg(const TRgbImage& image, int quality);

// One axis of the drag: moves the edge the pointer is taken to be on. The rule
// keeps no anchor; `last` is the previous pointer position (0 at the press).
void DragEdges(int pos, int& last, int& nearEdge, int& farEdge);

struct TDateTime;
// The capture file's path: `folder` + "\" + the stamp and `extension` (".png"
// or ".jpg"), or the bare name when `folder` is empty.
std::string CaptureFileName(const std::string& extension, const std::string& folder,
                            const TDateTime& now);

#ifdef _WIN32
#include <memory>

#include "Clip.h"
#include "ui/Forms.h"
#include "ui/Timer.h"

class TFormBackground : public TForm {
 public:
  TFormBackground();
  ~TFormBackground() override;
  void FormCreate() override;

  // The tray's way in: the overlay for a new capture, or the busy balloon.
  void StartCapture();

  TTimer Timer;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void CoverVirtualScreen();
  void PlaceClip();
  void CaptureAndSend();
  void FormShow();
  void FormHide();
  void FormKeyDown(WORD& key);
  void FormCloseQuery(bool& canClose);
  void FormMouseDown(TMouseButton button, int x, int y);
  void FormMouseMove(int x, int y);
  void FormMouseUp();
  void TimerTimer();

  std::unique_ptr<TFormClip> FClip;  // the selection in progress, if any
  bool finishing_ = false;           // inside FormMouseUp
};

extern TFormBackground* FormBackground;

// The screen rectangle at (left, top) of `width` x `height`, as RGB rows.
TRgbImage CopyScreen(int left, int top, int width, int height);
#endif
