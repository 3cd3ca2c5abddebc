// A stand-in for another running copy: a windowless program that only waits,
// started under the name PVSnap.exe by the single-copy test. It ends by
// itself after two minutes so that a failed test leaves nothing behind.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  Sleep(120000);
  return 0;
}
