#pragma once
// How a run of the archiver ends when it cannot finish: the exit code and the
// message for the console.
#include <string>

enum ExitCode {
  kOk = 0,
  kBadCommandLine = 1,
  kBadItem = 2,
  kWriteFailed = 3,
  kReadFailed = 4,
  kInterrupted = 5,  // Ctrl+C, Ctrl+Break or the console window closed
};

struct Failure {
  ExitCode code;
  std::wstring message;
};
