// A small command-line archiver for PVPost: packs files and folders into a new
// ZIP archive with the command line that PVPost builds,
//   pkzip25 -add -directories -recurse ARCHIVE ITEM...
// An item is a file, a folder, or FOLDER\*.* (every file of the folder and of its
// subfolders). Entries carry their paths relative to the current folder, or their
// full path without the drive for files outside it. Either a finished archive
// appears at ARCHIVE or no file does.
#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "Deflate.h"
#include "Failure.h"
#include "Files.h"
#include "Listing.h"
#include "PackAhead.h"
#include "ZipOutput.h"
#include "core/Text.h"

namespace {

// Console text goes out as UTF-16 to a console and as UTF-8 to a pipe or file, so
// any file name survives.
void Write(DWORD stream, const std::wstring& text) {
  HANDLE out = GetStdHandle(stream);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0, done = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    return;
  }
  std::string bytes = WideToUtf8(text);
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

// The progress lines, gathered: a console write for every file costs more than
// packing a small one. They go out every few KiB, every 100 ms and at the end.
std::wstring gProgress;
DWORD gProgressWritten = GetTickCount();

void FlushProgress() {
  Write(STD_OUTPUT_HANDLE, gProgress);
  gProgress.clear();
  gProgressWritten = GetTickCount();
}

void Progress(const std::wstring& line) {
  gProgress += line;
  gProgress += L'\n';
  if (gProgress.size() >= 4096 || GetTickCount() - gProgressWritten >= 100) FlushProgress();
}

// The unfinished archive, while there is one. The console's end of a run (Ctrl+C,
// Ctrl+Break, its window closed) comes on a thread of its own, hence the lock.
std::mutex gTempLock;
std::wstring gTempPath;

BOOL WINAPI OnConsoleEnd(DWORD) {
  gTempLock.lock();  // kept: no rename may follow the removal
  if (!gTempPath.empty()) DeleteFileW(gTempPath.c_str());
  // At once: an orderly exit could wait for locks that the other threads hold.
  TerminateProcess(GetCurrentProcess(), kInterrupted);
  return TRUE;
}

// The unfinished archive: removed unless it was renamed to its final path.
class TempArchive {
 public:
  explicit TempArchive(const std::wstring& folder) {
    std::lock_guard<std::mutex> hold(gTempLock);
    wchar_t name[MAX_PATH];
    if (!GetTempFileNameW(folder.c_str(), L"pkz", 0, name))
      throw Failure{kWriteFailed, L"cannot create the archive in " + folder + L": " +
                                      SystemMessage(GetLastError())};
    gTempPath = name;
    path_ = name;
  }
  ~TempArchive() {
    std::lock_guard<std::mutex> hold(gTempLock);
    if (!gTempPath.empty()) DeleteFileW(gTempPath.c_str());
    gTempPath.clear();
  }
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;

  const std::wstring& path() const { return path_; }

  // No replace: a file that appeared at the final path meanwhile is left alone.
  void Commit(const std::wstring& archive) {
    std::lock_guard<std::mutex> hold(gTempLock);
    if (!MoveFileExW(path_.c_str(), archive.c_str(), MOVEFILE_WRITE_THROUGH))
      throw Failure{kWriteFailed,
                    L"cannot create " + archive + L": " + SystemMessage(GetLastError())};
    gTempPath.clear();
  }

 private:
  std::wstring path_;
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

  SetConsoleCtrlHandler(OnConsoleEnd, TRUE);
  Collector collector(CurrentFolder());
  for (; i < argc; ++i) collector.AddItem(argv[i]);
  const std::vector<Entry> entries = collector.Take();
  if (entries.empty()) throw Failure{kBadItem, L"nothing to add: no files found"};

  std::wstring folder = archive.substr(0, archive.find_last_of(L'\\') + 1);
  TempArchive temp(folder);
  Progress(L"Creating ZIP: " + archive);
  size_t warnings = 0;
  {
    ZipOutput zip(temp.path());
    PackAhead ahead(entries);
    for (const Entry& entry : entries) {
      Progress(L"  Adding: " + entry.path);
      if (entry.size > kBlock) FlushProgress();  // it takes a while
      if (zip.Add(entry, ahead)) {
        ++warnings;
        FlushProgress();
        Write(STD_ERROR_HANDLE, L"pkzip25: warning: " + entry.path +
                                    L" changed while it was being packed; stored as read\n");
      }
    }
    zip.Finish();
  }
  temp.Commit(archive);
  Progress(L"Done: " + std::to_wstring(entries.size()) + L" files" +
           (warnings > 0 ? L", " + std::to_wstring(warnings) + L" warnings" : L""));
  FlushProgress();
  return warnings > 0 ? kWarnings : kOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return Run(argc, argv);
  } catch (const Failure& failure) {
    FlushProgress();
    Write(STD_ERROR_HANDLE, L"pkzip25: " + failure.message + L"\n");
    if (failure.code == kBadCommandLine) Write(STD_ERROR_HANDLE, kUsage);
    return failure.code;
  } catch (const std::exception&) {
    FlushProgress();
    Write(STD_ERROR_HANDLE, L"pkzip25: out of memory\n");
    return kWriteFailed;
  }
}
