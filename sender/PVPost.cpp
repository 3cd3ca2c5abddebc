// PVPost: started from Explorer's Send To menu with the chosen items. The main
// form's creation step does the whole job; the loop then carries the upload's
// events until the window is closed.
#include "sender/Main.h"
#include "ui/Forms.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  Application.Initialize();  // COM for the main thread, which the Send To link needs
  Application.CreateForm(FormMain);
  Application.Run();  // shows the window minimised
  return 0;
}
