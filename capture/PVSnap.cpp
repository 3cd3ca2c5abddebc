// PVSnap: a screen capture tool that lives in the notification area.
#include "Background.h"
#include "Main.h"
#include "SentRes.h"
#include "Settings.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  Application.Initialize();
  Application.ShowMainForm = false;
  Application.CreateForm(FormMain);
  Application.CreateForm(FormBackground);
  Application.CreateForm(FormSettings);
  Application.CreateForm(FormSentRes);
  Application.Run();
  return 0;
}
