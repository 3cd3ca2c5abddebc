#pragma once
// Small helpers over the file system for the archiver: the system's messages and
// a file opened for packing.
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "core/Handle.h"

// A 64-bit number that the system hands over in two halves.
inline ULONGLONG Join(DWORD high, DWORD low) {
  return (static_cast<ULONGLONG>(high) << 32) | low;
}

// The system's reason, or the bare number when it has none.
std::wstring SystemMessage(DWORD error);

// A file opened for packing; its reads name their offset, so several threads can
// read parts of one file.
class InputFile {
 public:
  explicit InputFile(const std::wstring& path);

  // Up to size bytes from offset on; fewer only at the end of the file.
  size_t ReadAt(ULONGLONG offset, char* data, size_t size);

 private:
  const std::wstring& path_;
  FileHandle file_;
};
