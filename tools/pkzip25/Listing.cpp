#include "Listing.h"

#include <algorithm>

#include "Failure.h"
#include "Files.h"
#include "core/Text.h"

namespace {

// Works in place on the by-value copy and gives the map key under which names that differ only in
// case meet.
std::wstring Upper(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The first call only measures and the second fills. The length is passed explicitly, so no
// terminating null is counted or written.
std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Length of the root of a full path: "C:\" or "\\server\share\".
size_t RootLength(const std::wstring& path) {
  // "C:\" counts 3 characters, a bare "C:" only 2.
  if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // The search starts behind the two leading separators. In "\\server\share\dir" the server ends
    // at index 8 and the share at index 14, so the root is 15 characters long and "dir" remains.
    size_t server = path.find_first_of(L"\\/", 2);
    if (server == std::wstring::npos) return path.size();
    size_t share = path.find_first_of(L"\\/", server + 1);
    return share == std::wstring::npos ? path.size() : share + 1;
  }
  return IsSeparator(path.empty() ? 0 : path[0]) ? 1 : 0;
}

}  // namespace

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// An ordinal comparison, independent of the user's language settings.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring FullPath(const std::wstring& path) {
  // With no buffer the call returns the size including the terminating null; the second call
  // returns the length without it, which is why the string is resized again.
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return out;
}

std::wstring CurrentFolder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring out(n, L'\0');
  n = GetCurrentDirectoryW(n, out.data());
  out.resize(n);
  return out;
}

// Files below the current folder are named relative to it, others from their root on. With C:\work
// current, C:\work\a\b.txt becomes "a/b.txt" and D:\x\y.txt becomes "x/y.txt".
std::string EntryName(const std::wstring& file, const std::wstring& current) {
  std::wstring base = current;
  while (base.size() > RootLength(base) && IsSeparator(base.back())) base.pop_back();
  if (!IsSeparator(base.back())) base += L'\\';
  std::wstring name;
  if (file.size() > base.size() && EqualNoCase(file.substr(0, base.size()), base))
    name = file.substr(base.size());
  else
    name = file.substr(RootLength(file));
  // The ZIP format wants forward slashes between folders.
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return WideToUtf8(name);
}

// full: a full path, as FullPath gives it. The same file always gets the same
// name, so one map of names also finds a file named twice.
void Collector::AddFile(const std::wstring& full, DWORD attributes, const FILETIME& written,
                        ULONGLONG size) {
  std::string name = EntryName(full, current_);
  // The stored index is the place the entry takes in the push_back below. If the name is already
  // there, emplace changes nothing and other leads to the earlier entry.
  auto [other, added] = seen_.emplace(Upper(Wide(name)), entries_.size());
  if (!added) {
    const std::wstring& first = entries_[other->second].path;
    if (EqualNoCase(first, full)) return;  // named twice: stored once
    // Different files can share a name because roots are dropped: with C:\work current,
    // C:\work\x.txt and D:\x.txt both become "x.txt".
    throw Failure{kBadItem, L"two files would be stored as \"" + Wide(name) + L"\": " + first +
                                L" and " + full};
  }
  entries_.push_back({full, name, attributes, written, size});
}

// Every file of the folder and of its subfolders, in name order per folder.
void Collector::AddFolder(const std::wstring& folder) {
  auto unreadable = [&](DWORD error) {
    return Failure{kReadFailed, L"cannot read folder " + folder + L": " + SystemMessage(error)};
  };
  {
    FileHandle self(CreateFileW(LongPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!self || !GetFileInformationByHandle(self.get(), &info)) throw unreadable(GetLastError());
    if (!folders_.insert({info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow})
             .second)
      return;
  }
  std::wstring base = folder;
  if (!base.empty() && !IsSeparator(base.back())) base += L'\\';
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW(LongPath(base + L"*").c_str(), &found));
  if (!find) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return;
    throw unreadable(error);
  }
  // Only what packing needs: a folder can hold many thousands of files.
  struct Found {
    std::wstring name;
    DWORD attributes;
    FILETIME written;
    ULONGLONG size;
  };
  std::vector<Found> files;
  std::vector<std::wstring> folders;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back(std::move(name));
    else
      files.push_back({std::move(name), found.dwFileAttributes, found.ftLastWriteTime,
                       Join(found.nFileSizeHigh, found.nFileSizeLow)});
  } while (FindNextFileW(find.get(), &found));
  // A listing cut short (a share that went away) would leave files out unseen.
  if (DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) throw unreadable(error);
  find.reset();
  std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) {
    return wcscmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  std::sort(folders.begin(), folders.end());
  for (const Found& file : files)
    AddFile(base + file.name, file.attributes, file.written, file.size);
  files = {};  // the subfolders' listings come on top of this one
  for (const std::wstring& name : folders) AddFolder(base + name);
}

void Collector::AddItem(const std::wstring& item) {
  std::wstring path = item;
  bool everything = false;
  size_t last = path.find_last_of(L"\\/");
  std::wstring tail = last == std::wstring::npos ? path : path.substr(last + 1);
  if (tail == L"*.*") {
    everything = true;
    path.resize(last == std::wstring::npos ? 0 : last + 1);
    while (path.size() > 1 && IsSeparator(path.back()) && path.size() > RootLength(path))
      path.pop_back();
    if (path.empty()) path = L".";
  } else if (path.find_first_of(L"*?") != std::wstring::npos) {
    throw Failure{kBadItem, L"only FOLDER\\*.* is understood as a wildcard: " + item};
  }
  std::wstring full = path.empty() ? std::wstring() : FullPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (full.empty() || !GetFileAttributesExW(LongPath(full).c_str(), GetFileExInfoStandard, &data))
    throw Failure{kBadItem, L"cannot find " + item};
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    AddFolder(full);
  else if (everything)
    throw Failure{kBadItem, L"not a folder: " + path};
  else
    AddFile(full, data.dwFileAttributes, data.ftLastWriteTime,
            Join(data.nFileSizeHigh, data.nFileSizeLow));
}

// The indexes in seen_ refer to entries_, so they are dropped together with the list that moves
// out.
std::vector<Entry> Collector::Take() {
  seen_ = {};
  return std::move(entries_);
}
