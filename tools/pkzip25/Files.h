#pragma once
// Small helpers over the file system for the archiver: the system's messages,
// paths in the form that has no length limit, and a file opened for packing.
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

// A full path as the wide calls take it past MAX_PATH: \\?\C:\... or
// \\?\UNC\server\share\...
std::wstring LongPath(const std::wstring& full);

// A file opened for packing, once for all its blocks; its reads name their
// offset, so several threads can read parts of it at once.
class InputFile {
 public:
  // path: the full path, as messages name it.
  explicit InputFile(const std::wstring& path);

  // Its size when it was opened: what is packed of it.
  ULONGLONG size() const { return size_; }
  // Whether its size is still that.
  bool SameSize();

  // Up to size bytes from offset on; fewer only at the end of the file.
  size_t ReadAt(ULONGLONG offset, char* data, size_t size);

 private:
  ULONGLONG SizeNow();

  const std::wstring& path_;
  FileHandle file_;
  ULONGLONG size_;
};
