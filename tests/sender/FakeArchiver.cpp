// Called as "pkzip25 -add -directories -recurse ARCHIVE ITEM...": writes a file
// of someone else's at ARCHIVE, as if another program had made it meanwhile, and
// fails as the real archiver does when the archive path is taken.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 1;
  HANDLE file = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const char text[] = "someone else's file";
    DWORD written = 0;
    WriteFile(file, text, sizeof text - 1, &written, nullptr);
    CloseHandle(file);
  }
  return 3;
}
