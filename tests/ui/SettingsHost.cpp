// A test-only program around one settings window (PVSnap's or PVPost's): its
// main window "TFormHost" has a button that shows the settings window
// modally and shows the last modal result and the number of openings in its
// caption, so the end-to-end tests can drive the window from outside.
#include "Settings.h"

#include <string>

#include "ui/Forms.h"

class TFormHost : public TForm {
 public:
  TFormHost()
      : TForm({.className = L"TFormHost",
               .caption = "host",
               .bounds = {10, 10, 260, 90},
               .borderStyle = TBorderStyle::Single}) {
    ButtonOpen.OnClick = [this] {
      TModalResult r = FormSettings->ShowModal();
      ++openings_;
      SetCaption("host " + std::to_string(openings_) + " " +
                 (r == TModalResult::Yes      ? "yes"
                  : r == TModalResult::Cancel ? "cancel"
                                              : "other"));
    };
  }
  TButton ButtonOpen{*this, {.bounds = {10, 10, 100, 25}, .caption = "Open"}};

#ifdef PV_HOST_Post
  // PVPost's settings form belongs to its main form.
  void FormCreate() override {
    CreateForm(FormSettings, this);
  }
#endif

 private:
  int openings_ = 0;
};

TFormHost* FormHost = nullptr;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  Application.Initialize();
  Application.CreateForm(FormHost);
#ifdef PV_HOST_Snap
  Application.CreateForm(FormSettings);
#endif
  Application.Run();
  return 0;
}
