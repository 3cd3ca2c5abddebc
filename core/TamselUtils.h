#pragma once
// Small routines both programs share: date-time file stamps, forgiving number
// parsing, safe release of objects and, on Windows, the program's own path and
// version, starting, finding and ending processes, and shell links.
#include <cstdint>
#include <stdexcept>
#include <string>

// A local date and time split into its fields, so that the stamp code needs
// nothing of the platform. Callers fill it from the clock (GetLocalTime).
struct TDateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// The program has no version resource.
class EResNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's shell-link object or one of its interfaces could not be had.
class EOleSysError : public std::runtime_error {
 public:
  EOleSysError(const std::string& message, long errorCode)
      : std::runtime_error(message), ErrorCode(errorCode) {}
  long ErrorCode;  // the HRESULT
};

// Year (four digits), month, day, hour, minute, second, each zero-filled, with
// the separators put in exactly as given. Milliseconds are dropped, not rounded.
std::string DateTimeStamp(const std::string& DateSep, const std::string& DateTimeSep,
                          const std::string& TimeSep, const TDateTime& DateTime);

// Blanks removed, then decimal or hexadecimal ("$", "x", "0x") with an optional
// sign; 0 for anything that is no 32-bit number.
std::int32_t StrToIntSafe(const std::string& S) noexcept;

// Deletes the object the reference holds and clears the reference. False when
// there is none, or when its destructor throws; the exception is swallowed.
template <typename T>
bool FreeObject(T*& Obj) noexcept {
  static_assert(sizeof(T) > 0, "FreeObject needs the complete type");
  if (Obj == nullptr) return false;
  T* old = Obj;
  // The storage is released even when the destructor throws, so the
  // reference is cleared in both cases: keeping it would leave it dangling.
  Obj = nullptr;
  try {
    delete old;
  } catch (...) {
    return false;
  }
  return true;
}

#ifdef _WIN32
#include "Handle.h"

// "major.minor.release.build" of this executable's fixed file version; empty
// when the version block has no fixed part. Throws EResNotFound when the
// executable carries no version resource.
std::string GetFileVersionText();

// This executable's full path, whatever its length; empty when the system
// gives none.
std::string GetModulePath();

// Starts AppPath in WorkDir, in a console of its own, with a command line of
// the upper-cased program name and Params (or Params alone when it already
// begins with that name). The out values are written only on success; the
// handles then belong to the caller.
bool RunProcess(const std::string& AppPath, const std::string& Params, const std::string& WorkDir,
                DWORD& ProcessId, KernelHandle& ProcessHandle, DWORD& ThreadId,
                KernelHandle& ThreadHandle);

// RunProcess, keeping nothing of the new process.
bool RunProcessSimple(const std::string& AppPath, const std::string& Params,
                      const std::string& WorkDir);

// Id of the first process in a snapshot whose executable file name equals
// ExeName (case counts, control characters and blanks at both ends ignored);
// 0 when there is none.
DWORD FindProcessByExeName(const std::string& ExeName, bool ExcludeSelf);

// Terminates the process with exit code 0; does not wait for it to go.
bool KillProcess(DWORD ProcessId);

// Writes a link to Target with Arguments and the target's folder as working
// folder. An empty LinkPath becomes LinkDir\<target name>.lnk and stays so in
// the caller's variable. False when a file is in the way and Overwrite is not
// set (or it cannot be removed), or when the shell refuses the link. Throws
// EOleSysError when the shell-link object cannot be had.
bool CreateShellLink(const std::string& Target, const std::string& LinkDir,
                     const std::string& Arguments, std::string& LinkPath, bool Overwrite);
#endif
