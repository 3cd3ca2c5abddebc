#include "Files.h"

#include <algorithm>

#include "Failure.h"
#include "core/SystemError.h"
#include "core/Text.h"

std::wstring SystemMessage(DWORD error) {
  std::string text = SystemErrorText(error);
  return text.empty() ? L"error " + std::to_wstring(error) : Utf8ToWide(text);
}

std::wstring LongPath(const std::wstring& full) {
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

InputFile::InputFile(const std::wstring& path)
    : path_(path),
      file_(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {
  if (!file_)
    throw Failure{kReadFailed, L"cannot open " + path + L": " + SystemMessage(GetLastError())};
  size_ = SizeNow();
}

ULONGLONG InputFile::SizeNow() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.get(), &size))
    throw Failure{kReadFailed, L"cannot read " + path_ + L": " + SystemMessage(GetLastError())};
  return static_cast<ULONGLONG>(size.QuadPart);
}

bool InputFile::SameSize() {
  return SizeNow() == size_;
}

size_t InputFile::ReadAt(ULONGLONG offset, char* data, size_t size) {
  size_t have = 0;
  while (have < size) {
    // The offset travels with the request instead of relying on a shared file position. At 5 GiB,
    // OffsetHigh is 1 and Offset is the remaining 1 GiB.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + have);
    at.OffsetHigh = static_cast<DWORD>((offset + have) >> 32);
    // ReadFile counts in 32 bits, so larger requests go in pieces of at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - have, 1 << 30)), got = 0;
    if (!ReadFile(file_.get(), data + have, chunk, &got, &at)) {
      DWORD error = GetLastError();
      // Reading at or past the end is reported as an error here, but simply means no more data.
      if (error == ERROR_HANDLE_EOF) break;
      throw Failure{kReadFailed, L"cannot read " + path_ + L": " + SystemMessage(error)};
    }
    have += got;
    if (got < chunk) break;  // a file reads short only at its end
  }
  return have;
}
