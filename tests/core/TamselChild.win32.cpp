// A child for the process tests. It writes what it sees of itself, one
// "key=value" line each, to the file named by PV_CHILD_REPORT (first to a
// temporary name, then renamed, so a reader never sees half a report), then
// stays PV_CHILD_STAY milliseconds (at most 30 s) and exits with code 7.
//   PV_CHILD_PROBE set: also its own lookups and its version text.
#include "core/TamselUtils.h"
#include "core/Text.h"
// System headers after ours, or winsock2.h in Handle.h warns about windows.h.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string CurrentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  dir.resize(GetCurrentDirectoryW(n, dir.data()));
  return WideToUtf8(dir);
}

std::string Probe() {
  std::string out;
  std::string self = GetModulePath();
  std::string name = self.substr(self.find_last_of("\\:") + 1);
  out += "findself=" + std::to_string(FindProcessByExeName(name, true)) + "\n";
  out += "findany=" + std::to_string(FindProcessByExeName(name, false)) + "\n";
  try {
    out += "version=" + GetFileVersionText() + "\n";
  } catch (const EResNotFound& e) {
    out += std::string("version=EResNotFound: ") + e.what() + "\n";
  }
  return out;
}

}  // namespace

int main() {
  std::wstring reportPath = Env(L"PV_CHILD_REPORT");
  if (!reportPath.empty()) {
    std::string report = "cmdline=" + WideToUtf8(GetCommandLineW()) + "\n";
    report += "cwd=" + CurrentDirectory() + "\n";
    report += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    report += "module=" + GetModulePath() + "\n";
    if (!Env(L"PV_CHILD_PROBE").empty()) report += Probe();

    std::wstring partial = reportPath + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    DWORD written = 0;
    BOOL ok = WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || !MoveFileExW(partial.c_str(), reportPath.c_str(), MOVEFILE_REPLACE_EXISTING))
      return 3;
  }
  long stay = std::wcstol(Env(L"PV_CHILD_STAY").c_str(), nullptr, 10);
  if (stay > 0) Sleep(static_cast<DWORD>(stay < 30000 ? stay : 30000));
  return 7;
}
