/*
 * Backs the upload body with Win32 calls: paths are turned from UTF-8 into the wide form, and the
 * handle is kept as an integer that Read and the destructor cast back.
 */
#include "Multipart.h"

// winsock2.h must come before windows.h
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <stdexcept>

#include "Text.h"

TLocalFile::TLocalFile(const std::string& path) {
  // Others may read the file while it is sent, but not change it.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    // No destructor runs when a constructor throws, so the handle is closed here.
    CloseHandle(h);
    throw std::runtime_error("cannot size " + path);
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = size.QuadPart;
}

TLocalFile::~TLocalFile() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::size_t TLocalFile::Read(char* data, std::size_t size) {
  DWORD got = 0;
  // At the end of the file ReadFile succeeds and leaves got at 0, which is the end mark the caller
  // expects.
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &got, nullptr))
    throw std::runtime_error("read failed");
  return got;
}

bool DeleteLocalFile(const std::string& path) {
  return DeleteFileW(Utf8ToWide(path).c_str()) != 0;
}

TDateTime LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  // SYSTEMTIME holds the full year and counts months from 1, so nothing is shifted.
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}
