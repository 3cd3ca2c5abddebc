// A small command-line archiver for PVPost: packs files and folders into a new
// ZIP archive with the command line that PVPost builds,
//   pkzip25 -add -directories -recurse ARCHIVE ITEM...
// An item is a file, a folder, or FOLDER\*.* (every file of the folder and of its
// subfolders). Entries carry their paths relative to the current folder, or their
// full path without the drive for files outside it. Either a finished archive
// appears at ARCHIVE or no file does.
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/SystemError.h"
#include "core/Text.h"
#include "zip.h"

// needs zip.h first
#include "iowin32.h"

namespace {

enum ExitCode {
  kOk = 0,
  kBadCommandLine = 1,
  kBadItem = 2,
  kWriteFailed = 3,
  kReadFailed = 4,
};

constexpr int kDeflateLevel = 5;
constexpr int kMemLevel = 8;                 // zlib's default
constexpr unsigned long kUtf8Names = 0x800;  // general purpose flag bit 11

struct Failure {
  ExitCode code;
  std::wstring message;
};

// Console text goes out as UTF-16 to a console and as UTF-8 to a pipe or file, so
// any file name survives.
void Write(DWORD stream, const std::wstring& text) {
  HANDLE out = GetStdHandle(stream);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0, done = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    return;
  }
  std::string bytes = WideToUtf8(text);
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

// The system's reason, or the bare number when it has none.
std::wstring SystemMessage(DWORD error) {
  std::string text = SystemErrorText(error);
  return text.empty() ? L"error " + std::to_wstring(error) : Utf8ToWide(text);
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring FullPath(const std::wstring& path) {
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

// Length of the root of a full path: "C:\" or "\\server\share\".
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t server = path.find_first_of(L"\\/", 2);
    if (server == std::wstring::npos) return path.size();
    size_t share = path.find_first_of(L"\\/", server + 1);
    return share == std::wstring::npos ? path.size() : share + 1;
  }
  return IsSeparator(path.empty() ? 0 : path[0]) ? 1 : 0;
}

// The entry name: relative to the current folder when the file lies inside it,
// otherwise the full path without its root; always with forward slashes.
std::string EntryName(const std::wstring& file, const std::wstring& current) {
  std::wstring base = current;
  while (base.size() > RootLength(base) && IsSeparator(base.back())) base.pop_back();
  if (!IsSeparator(base.back())) base += L'\\';
  std::wstring name;
  if (file.size() > base.size() && EqualNoCase(file.substr(0, base.size()), base))
    name = file.substr(base.size());
  else
    name = file.substr(RootLength(file));
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return WideToUtf8(name);
}

struct Entry {
  std::wstring path;  // full path of the file on disk
  std::string name;   // UTF-8 name inside the archive
};

class Collector {
 public:
  explicit Collector(std::wstring current) : current_(std::move(current)) {}

  void AddFile(const std::wstring& path) {
    std::wstring full = FullPath(path);
    if (!seenFiles_.insert(Upper(full)).second) return;  // named twice: stored once
    std::string name = EntryName(full, current_);
    auto [other, added] = seenNames_.emplace(Upper(Wide(name)), full);
    if (!added)
      throw Failure{kBadItem, L"two files would be stored as \"" + Wide(name) + L"\": " +
                                  other->second + L" and " + full};
    entries_.push_back({full, name});
  }

  // Every file of the folder and of its subfolders, in name order per folder.
  void AddFolder(const std::wstring& folder) {
    std::wstring base = folder;
    if (!base.empty() && !IsSeparator(base.back())) base += L'\\';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((base + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return;
      throw Failure{kReadFailed, L"cannot read folder " + folder + L": " + SystemMessage(error)};
    }
    std::vector<std::wstring> files, folders;
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::wstring& name : files) AddFile(base + name);
    for (const std::wstring& name : folders) AddFolder(base + name);
  }

  void AddItem(const std::wstring& item) {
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
    DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw Failure{kBadItem, L"cannot find " + item};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      AddFolder(FullPath(path));
    else if (everything)
      throw Failure{kBadItem, L"not a folder: " + path};
    else
      AddFile(path);
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  static std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
  }

  static std::wstring Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
  }

  std::wstring current_;
  std::vector<Entry> entries_;
  std::unordered_set<std::wstring> seenFiles_;
  std::unordered_map<std::wstring, std::wstring> seenNames_;  // upper-case name -> file
};

// The unfinished archive: removed unless it was renamed to its final path.
class TempArchive {
 public:
  explicit TempArchive(const std::wstring& folder) {
    wchar_t name[MAX_PATH];
    if (!GetTempFileNameW(folder.c_str(), L"pkz", 0, name))
      throw Failure{kWriteFailed, L"cannot create the archive in " + folder + L": " +
                                      SystemMessage(GetLastError())};
    path_ = name;
  }
  ~TempArchive() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  const std::wstring& path() const { return path_; }

  // No replace: a file that appeared at the final path meanwhile is left alone.
  void Commit(const std::wstring& archive) {
    if (!MoveFileExW(path_.c_str(), archive.c_str(), MOVEFILE_WRITE_THROUGH))
      throw Failure{kWriteFailed,
                    L"cannot create " + archive + L": " + SystemMessage(GetLastError())};
    path_.clear();
  }

 private:
  std::wstring path_;
};

class ZipOutput {
 public:
  explicit ZipOutput(const std::wstring& path) {
    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    zip_ = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (zip_ == nullptr) throw Failure{kWriteFailed, L"cannot write " + path};
  }
  ~ZipOutput() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;

  void Add(const Entry& entry) {
    HANDLE file = CreateFileW(entry.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      throw Failure{kReadFailed,
                    L"cannot open " + entry.path + L": " + SystemMessage(GetLastError())};
    struct Closer {
      HANDLE h;
      ~Closer() { CloseHandle(h); }
    } closer{file};

    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(file, &info);
    zip_fileinfo zi{};
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) &&
        FileTimeToDosDateTime(&local, &date, &time))
      zi.dosDate = (static_cast<uLong>(date) << 16) | time;
    zi.external_fa = info.dwFileAttributes & 0xFF;
    ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });

    if (zipOpenNewFileInZip4_64(zip_, entry.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, kDeflateLevel, 0, -MAX_WBITS, kMemLevel,
                                Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : kUtf8Names,
                                size >= 0xFFFFFFFFull) != ZIP_OK)
      throw Failure{kWriteFailed, L"cannot add " + entry.path};
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
        throw Failure{kReadFailed,
                      L"cannot read " + entry.path + L": " + SystemMessage(GetLastError())};
      if (got == 0) break;
      if (zipWriteInFileInZip(zip_, buffer.data(), got) != ZIP_OK)
        throw Failure{kWriteFailed, L"cannot write the archive (disk full?)"};
    }
    if (zipCloseFileInZip(zip_) != ZIP_OK)
      throw Failure{kWriteFailed, L"cannot write the archive (disk full?)"};
  }

  void Finish() {
    int result = zipClose(zip_, nullptr);
    zip_ = nullptr;
    if (result != ZIP_OK) throw Failure{kWriteFailed, L"cannot finish the archive (disk full?)"};
  }

 private:
  zipFile zip_ = nullptr;
};

const wchar_t kUsage[] =
    L"usage: pkzip25 -add -directories -recurse ARCHIVE ITEM...\n"
    L"  ITEM is a file, a folder, or FOLDER\\*.* (the folder with all its subfolders)\n";

int Run(int argc, wchar_t** argv) {
  bool add = false, directories = false, recurse = false;
  int i = 1;
  for (; i < argc && argv[i][0] == L'-'; ++i) {
    std::wstring option = argv[i];
    bool* flag = EqualNoCase(option, L"-add")           ? &add
                 : EqualNoCase(option, L"-directories") ? &directories
                 : EqualNoCase(option, L"-recurse")     ? &recurse
                                                        : nullptr;
    if (flag == nullptr) throw Failure{kBadCommandLine, L"unknown option " + option};
    *flag = true;
  }
  if (!add || !directories || !recurse)
    throw Failure{kBadCommandLine, L"the options -add -directories -recurse are required"};
  if (argc - i < 2) throw Failure{kBadCommandLine, L"an archive and at least one item are needed"};

  std::wstring archive = FullPath(argv[i++]);
  if (archive.empty() || IsSeparator(archive.back()))
    throw Failure{kBadCommandLine, L"not an archive path: " + std::wstring(argv[i - 1])};
  if (GetFileAttributesW(archive.c_str()) != INVALID_FILE_ATTRIBUTES)
    throw Failure{kWriteFailed, archive + L" already exists; only new archives are made"};

  Collector collector(CurrentFolder());
  for (; i < argc; ++i) collector.AddItem(argv[i]);
  if (collector.entries().empty()) throw Failure{kBadItem, L"nothing to add: no files found"};

  std::wstring folder = archive.substr(0, archive.find_last_of(L'\\') + 1);
  TempArchive temp(folder);
  Write(STD_OUTPUT_HANDLE, L"Creating ZIP: " + archive + L"\n");
  {
    ZipOutput zip(temp.path());
    for (const Entry& entry : collector.entries()) {
      Write(STD_OUTPUT_HANDLE, L"  Adding: " + entry.path + L"\n");
      zip.Add(entry);
    }
    zip.Finish();
  }
  temp.Commit(archive);
  Write(STD_OUTPUT_HANDLE, L"Done: " + std::to_wstring(collector.entries().size()) + L" files\n");
  return kOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return Run(argc, argv);
  } catch (const Failure& failure) {
    Write(STD_ERROR_HANDLE, L"pkzip25: " + failure.message + L"\n");
    if (failure.code == kBadCommandLine) Write(STD_ERROR_HANDLE, kUsage);
    return failure.code;
  } catch (const std::exception&) {
    Write(STD_ERROR_HANDLE, L"pkzip25: out of memory\n");
    return kWriteFailed;
  }
}
