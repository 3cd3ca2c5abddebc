/*
 * Gives a test a private folder and moves raw bytes in and out of files, so that a test can check
 * what the code under test really stored. The constructor creates the folder and the destructor
 * empties and removes it, so files in it must be closed by then. Paths are kept in UTF-8 and
 * widened at each system call.
 */
#pragma once
// A fresh folder under the temp folder for one test, removed with its files.
#include "core/Handle.h"

#include <string>

#include "core/Text.h"

class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps test programs that run at the same time apart, and the counter keeps
    // folders of one run apart: the second ends in "-2".
    static int counter = 0;
    path_ = WideToUtf8(base) + "pvui-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    CreateDirectoryW(Utf8ToWide(path_).c_str(), nullptr);
  }
  ~TempFolder() {
    std::wstring pattern = Utf8ToWide(path_ + "\\*");
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = Utf8ToWide(path_) + L"\\" + name;
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      } while (FindNextFileW(h, &fd));
      // An open search can keep the folder in use, so it is closed before the folder is removed.
      FindClose(h);
    }
    RemoveDirectoryW(Utf8ToWide(path_).c_str());
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

  // Raw bytes of a file; empty when it cannot be read.
  static std::string Read(const std::string& path) {
    FileHandle f(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    if (!f) return {};
    std::string bytes(GetFileSize(f.get(), nullptr), '\0');
    DWORD got = 0;
    ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
    return bytes;
  }
  static void Write(const std::string& path, const std::string& bytes) {
    FileHandle f(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                             nullptr));
    DWORD put = 0;
    WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  }

 private:
  std::string path_;
};
