// Called as "pkzip25 -add -directories -recurse ARCHIVE ITEM...": ends with the
// code in FAKE_ARCHIVER_EXIT, as the real archiver does after warnings (an
// archive is left) or after an error (none is). With FAKE_ARCHIVER_WRITE=1 it
// first writes an empty ZIP archive at ARCHIVE.
#include <windows.h>

#include <cwchar>

namespace {

const wchar_t* Env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? value : L"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 1;
  if (std::wcscmp(Env(L"FAKE_ARCHIVER_WRITE"), L"1") == 0) {
    HANDLE file = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    // The end-of-central-directory record alone: an archive without entries.
    const char zip[22] = {'P', 'K', 5, 6};
    DWORD written = 0;
    WriteFile(file, zip, sizeof zip, &written, nullptr);
    CloseHandle(file);
  }
  return _wtoi(Env(L"FAKE_ARCHIVER_EXIT"));
}
