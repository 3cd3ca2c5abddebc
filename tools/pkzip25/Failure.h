#pragma once
// How a run of the archiver ends: the exit code, and when it cannot finish, the
// message for the console.
#include <string>

enum ExitCode {
  kOk = 0,
  kWarnings = 1,  // the archive is made, but a file changed while it was packed
  kBadItem = 2,
  kWriteFailed = 3,
  kReadFailed = 4,
  kInterrupted = 5,  // Ctrl+C, Ctrl+Break or the console window closed
  kBadCommandLine = 6,
};

struct Failure {
  ExitCode code;
  std::wstring message;
};
