// Starts a console program the way PVPost starts its archiver: in a console of
// its own (CREATE_NEW_CONSOLE), its upper-case file name in front of the
// parameters, in a given folder, and a wait that looks at it every 100 ms.
// Prints the exit code, the seconds from start to the seen end, and the peak
// working set seen while it ran.
//   runconsole.exe FOLDER PROGRAM "PARAMETERS"
#include <windows.h>
#include <psapi.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fwprintf(stderr, L"usage: runconsole FOLDER PROGRAM \"PARAMETERS\"\n");
    return 2;
  }
  std::wstring program = argv[2];
  std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
  CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  std::wstring commandLine = name + L" " + argv[3];

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE, nullptr, argv[1], &startup, &info)) {
    fwprintf(stderr, L"cannot start %ls: error %lu\n", program.c_str(), GetLastError());
    return 3;
  }
  SIZE_T peak = 0;
  for (;;) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(info.hProcess, &counters, sizeof counters) &&
        counters.PeakWorkingSetSize > peak)
      peak = counters.PeakWorkingSetSize;
    if (WaitForSingleObject(info.hProcess, 100) != WAIT_TIMEOUT) break;
  }
  QueryPerformanceCounter(&end);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  wprintf(L"exit=%lu seconds=%.3f peak_kib=%lu\n", code, seconds,
          static_cast<unsigned long>(peak / 1024));
  return 0;
}
