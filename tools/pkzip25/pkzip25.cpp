// A small command-line archiver for PVPost: packs files and folders into a new
// ZIP archive with the command line that PVPost builds,
//   pkzip25 -add -directories -recurse ARCHIVE ITEM...
// An item is a file, a folder, or FOLDER\*.* (every file of the folder and of its
// subfolders). Entries carry their paths relative to the current folder, or their
// full path without the drive for files outside it. Either a finished archive
// appears at ARCHIVE or no file does.
#include <winsock2.h>
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Handle.h"
#include "core/SystemError.h"
#include "core/Text.h"
#include "zip.h"

namespace {

enum ExitCode {
  kOk = 0,
  kBadCommandLine = 1,
  kBadItem = 2,
  kWriteFailed = 3,
  kReadFailed = 4,
  kInterrupted = 5,  // Ctrl+C, Ctrl+Break or the console window closed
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

// A 64-bit number that the system hands over in two halves.
ULONGLONG Join(DWORD high, DWORD low) {
  return (static_cast<ULONGLONG>(high) << 32) | low;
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

// What the folder listing already tells of a file, so that packing it needs
// no more calls than its open and reads.
struct Entry {
  std::wstring path;  // full path of the file on disk
  std::string name;   // UTF-8 name inside the archive
  DWORD attributes;
  FILETIME written;
  ULONGLONG size;
};

class Collector {
 public:
  explicit Collector(std::wstring current) : current_(std::move(current)) {}

  // full: a full path, as FullPath gives it.
  void AddFile(const std::wstring& full, DWORD attributes, const FILETIME& written,
               ULONGLONG size) {
    if (!seenFiles_.insert(Upper(full)).second) return;  // named twice: stored once
    std::string name = EntryName(full, current_);
    auto [other, added] = seenNames_.emplace(Upper(Wide(name)), full);
    if (!added)
      throw Failure{kBadItem, L"two files would be stored as \"" + Wide(name) + L"\": " +
                                  other->second + L" and " + full};
    entries_.push_back({full, name, attributes, written, size});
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
    std::vector<WIN32_FIND_DATAW> files;
    std::vector<std::wstring> folders;
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        folders.push_back(name);
      else
        files.push_back(found);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(files.begin(), files.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
      return wcscmp(a.cFileName, b.cFileName) < 0;
    });
    std::sort(folders.begin(), folders.end());
    for (const WIN32_FIND_DATAW& file : files)
      AddFile(base + file.cFileName, file.dwFileAttributes, file.ftLastWriteTime,
              Join(file.nFileSizeHigh, file.nFileSizeLow));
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
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
      throw Failure{kBadItem, L"cannot find " + item};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      AddFolder(FullPath(path));
    else if (everything)
      throw Failure{kBadItem, L"not a folder: " + path};
    else
      AddFile(FullPath(path), data.dwFileAttributes, data.ftLastWriteTime,
              Join(data.nFileSizeHigh, data.nFileSizeLow));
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

// The archive file under minizip: everything it writes is gathered in one large
// buffer and written in large blocks. Its seek back to fill in an entry's sizes
// and checksum then lands in the buffer for all but large entries, and costs no
// call at all.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
        buffer_(kBufferSize) {
    if (!file_)
      throw Failure{kWriteFailed, L"cannot write " + path + L": " + SystemMessage(GetLastError())};
  }

  // minizip's view of it; every call comes back to this object.
  zlib_filefunc64_def Functions() {
    zlib_filefunc64_def io{};
    io.zopen64_file = [](voidpf self, const void*, int) -> voidpf { return self; };
    io.zread_file = [](voidpf, voidpf, void*, uLong) -> uLong { return 0; };  // never reads
    io.zwrite_file = [](voidpf, voidpf self, const void* data, uLong size) -> uLong {
      return static_cast<ArchiveFile*>(self)->Write(static_cast<const char*>(data), size) ? size
                                                                                          : 0;
    };
    io.ztell64_file = [](voidpf, voidpf self) -> ZPOS64_T {
      return static_cast<ArchiveFile*>(self)->position_;
    };
    io.zseek64_file = [](voidpf, voidpf self, ZPOS64_T offset, int origin) -> long {
      return static_cast<ArchiveFile*>(self)->Seek(offset, origin) ? 0 : -1;
    };
    io.zclose_file = [](voidpf, voidpf self) -> int {
      return static_cast<ArchiveFile*>(self)->Close() ? 0 : -1;
    };
    io.zerror_file = [](voidpf, voidpf self) -> int {
      return static_cast<ArchiveFile*>(self)->failed_ ? 1 : 0;
    };
    io.opaque = this;
    return io;
  }

 private:
  static constexpr size_t kBufferSize = 4 << 20;

  // Every write names its offset, so the file's own position never matters.
  bool WriteAt(ZPOS64_T offset, const char* data, size_t size) {
    while (size > 0 && !failed_) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 30)), done = 0;
      if (!WriteFile(file_.get(), data, chunk, &done, &at) || done == 0) failed_ = true;
      offset += done;
      data += done;
      size -= done;
    }
    return !failed_;
  }

  bool Flush() {
    if (!WriteAt(start_, buffer_.data(), used_)) return false;
    start_ += used_;
    used_ = 0;
    return true;
  }

  bool Write(const char* data, size_t size) {
    if (position_ < start_) {  // a header whose entry has already left the buffer
      size_t before = static_cast<size_t>(std::min<ZPOS64_T>(size, start_ - position_));
      if (!WriteAt(position_, data, before)) return false;
      position_ += before;
      data += before;
      size -= before;
    }
    while (size > 0) {
      if (position_ > start_ + used_ || position_ == start_ + buffer_.size()) {
        if (!Flush()) return false;
        start_ = position_;
      }
      size_t at = static_cast<size_t>(position_ - start_);
      size_t chunk = std::min(size, buffer_.size() - at);
      memcpy(buffer_.data() + at, data, chunk);
      used_ = std::max(used_, at + chunk);
      position_ += chunk;
      data += chunk;
      size -= chunk;
    }
    end_ = std::max(end_, position_);
    return true;
  }

  bool Seek(ZPOS64_T offset, int origin) {
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        position_ = offset;
        return true;
      case ZLIB_FILEFUNC_SEEK_CUR:
        position_ += offset;
        return true;
      case ZLIB_FILEFUNC_SEEK_END:
        position_ = end_ + offset;
        return true;
    }
    return false;
  }

  bool Close() {
    Flush();
    if (!CloseHandle(file_.release())) failed_ = true;
    return !failed_;
  }

  FileHandle file_;
  std::vector<char> buffer_;
  ZPOS64_T start_ = 0;     // archive offset of the buffer's first byte
  size_t used_ = 0;        // bytes of the buffer that hold archive data
  ZPOS64_T position_ = 0;  // where minizip writes next
  ZPOS64_T end_ = 0;       // the archive's length so far
  bool failed_ = false;
};

// An entry's time in the archive is local time. Converted with the bias in force
// now, the way FileTimeToLocalFileTime converts, but asked for once.
LONGLONG LocalTimeBias() {
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  if (!FileTimeToLocalFileTime(&utc, &local)) return 0;
  return static_cast<LONGLONG>(Join(local.dwHighDateTime, local.dwLowDateTime) -
                               Join(utc.dwHighDateTime, utc.dwLowDateTime));
}

uLong DosTime(const FILETIME& utc, LONGLONG bias) {
  ULONGLONG ticks = Join(utc.dwHighDateTime, utc.dwLowDateTime) + bias;
  FILETIME local{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  WORD date = 0, time = 0;
  if (!FileTimeToDosDateTime(&local, &date, &time)) return 0;
  return (static_cast<uLong>(date) << 16) | time;
}

// One deflate stream, kept from entry to entry: setting zlib's state up afresh
// for every small file costs more than packing it.
class Deflater {
 public:
  Deflater()
      : ready_(deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel,
                            Z_DEFAULT_STRATEGY) == Z_OK) {}
  ~Deflater() {
    if (ready_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Appends the deflated data to out; finish ends the entry and readies the next.
  void Compress(const char* data, size_t size, bool finish, std::vector<char>& out) {
    if (!ready_) throw std::bad_alloc();  // zlib's only reason to refuse
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    int result;
    do {
      size_t at = out.size();
      out.resize(at + std::max<size_t>(deflateBound(&z_, z_.avail_in), 1 << 12));
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
      z_.avail_out = static_cast<uInt>(out.size() - at);
      result = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      out.resize(out.size() - z_.avail_out);
    } while (finish ? result == Z_OK : z_.avail_in > 0);
    if (finish && result != Z_STREAM_END) throw Failure{kWriteFailed, L"cannot compress"};
    if (finish) deflateReset(&z_);
  }

 private:
  z_stream z_{};
  bool ready_;
};

// A file opened for packing, with its reads in large blocks.
class InputFile {
 public:
  explicit InputFile(const Entry& entry)
      : entry_(entry),
        file_(CreateFileW(entry.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {
    if (!file_)
      throw Failure{kReadFailed,
                    L"cannot open " + entry.path + L": " + SystemMessage(GetLastError())};
  }

  // Up to size bytes; 0 at the end of the file.
  size_t Read(char* data, size_t size) {
    DWORD got = 0;
    if (!ReadFile(file_.get(), data, static_cast<DWORD>(size), &got, nullptr))
      throw Failure{kReadFailed,
                    L"cannot read " + entry_.path + L": " + SystemMessage(GetLastError())};
    return got;
  }

  // The whole file, also when it has grown since it was listed.
  void ReadAll(std::vector<char>& data) {
    data.resize(static_cast<size_t>(entry_.size) + 1);
    size_t have = 0;
    while (size_t got = Read(data.data() + have, data.size() - have)) {
      have += got;
      if (have == data.size()) data.resize(data.size() * 2);
    }
    data.resize(have);
  }

 private:
  const Entry& entry_;
  FileHandle file_;
};

// An entry ready to be written: its deflated bytes, or, for a file too large to
// hold in memory, nothing yet (the writer deflates it as it reads).
struct Packed {
  bool ready = false;
  bool large = false;
  std::optional<Failure> failure;
  uLong crc = 0;
  ULONGLONG size = 0;
  std::vector<char> data;
};

// Deflates the files on worker threads, each file whole and in memory, ahead of
// the writer, which takes them in order. What lies packed and not yet taken is
// bounded, and files above kLarge are left to the writer.
class PackAhead {
 public:
  static constexpr ULONGLONG kLarge = 4 << 20;

  explicit PackAhead(const std::vector<Entry>& entries)
      : entries_(entries), slots_(entries.size()) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    DWORD workers = std::clamp<DWORD>(system.dwNumberOfProcessors, 1, 8);
    try {
      for (DWORD i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {  // fewer threads will do, but not none
      if (workers_.empty()) throw Failure{kWriteFailed, L"cannot start a thread"};
    }
  }
  ~PackAhead() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  PackAhead(const PackAhead&) = delete;
  PackAhead& operator=(const PackAhead&) = delete;

  Packed Take(size_t index) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return slots_[index].ready; });
    Packed packed = std::move(slots_[index]);
    if (!packed.large) held_ -= entries_[index].size;
    changed_.notify_all();
    return packed;
  }

 private:
  static constexpr ULONGLONG kHeldAtMost = 32 << 20;

  void Work() {
    Deflater deflater;
    std::vector<char> input;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] { return stop_ || next_ == entries_.size() || held_ < kHeldAtMost; });
      if (stop_ || next_ == entries_.size()) return;
      size_t index = next_++;
      const Entry& entry = entries_[index];
      Packed packed;
      packed.large = entry.size > kLarge;
      if (!packed.large) {
        held_ += entry.size;
        hold.unlock();
        try {
          InputFile(entry).ReadAll(input);
          packed.size = input.size();
          packed.crc = crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size());
          deflater.Compress(input.data(), input.size(), true, packed.data);
        } catch (const Failure& failure) {
          packed.failure = failure;
        } catch (const std::exception&) {
          packed.failure = Failure{kWriteFailed, L"out of memory"};
        }
        hold.lock();
      }
      packed.ready = true;
      slots_[index] = std::move(packed);
      changed_.notify_all();
    }
  }

  const std::vector<Entry>& entries_;
  std::vector<Packed> slots_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t next_ = 0;     // the next entry for a worker
  ULONGLONG held_ = 0;  // size of the files taken by workers and not yet by the writer
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

class ZipOutput {
 public:
  explicit ZipOutput(const std::wstring& path) : file_(path) {
    zlib_filefunc64_def io = file_.Functions();
    zip_ = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (zip_ == nullptr) throw Failure{kWriteFailed, L"cannot write " + path};
  }
  ~ZipOutput() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;

  // Writes the entry with data deflated ahead, or deflates a large file itself.
  void Add(const Entry& entry, Packed& packed) {
    if (packed.failure) throw *packed.failure;
    zip_fileinfo zi{};
    zi.dosDate = DosTime(entry.written, bias_);
    zi.external_fa = entry.attributes & 0xFF;
    bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // raw: minizip stores the bytes as given, with the size and checksum given.
    if (zipOpenNewFileInZip4_64(zip_, entry.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, kDeflateLevel, 1, -MAX_WBITS, kMemLevel,
                                Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : kUtf8Names,
                                entry.size >= 0xFFFFFFFFull) != ZIP_OK)
      throw Failure{kWriteFailed, L"cannot add " + entry.path};
    if (packed.large) {
      InputFile file(entry);
      for (;;) {
        size_t got = file.Read(input_.data(), input_.size());
        packed.size += got;
        packed.crc = crc32_z(packed.crc, reinterpret_cast<const Bytef*>(input_.data()), got);
        packed.data.clear();
        deflater_.Compress(input_.data(), got, got == 0, packed.data);
        WriteData(packed.data);
        if (got == 0) break;
      }
    } else {
      WriteData(packed.data);
    }
    if (zipCloseFileInZipRaw64(zip_, packed.size, packed.crc) != ZIP_OK)
      throw Failure{kWriteFailed, L"cannot write the archive (disk full?)"};
  }

  void Finish() {
    int result = zipClose(zip_, nullptr);
    zip_ = nullptr;
    if (result != ZIP_OK) throw Failure{kWriteFailed, L"cannot finish the archive (disk full?)"};
  }

 private:
  void WriteData(const std::vector<char>& data) {
    for (size_t at = 0; at < data.size(); at += 1 << 30) {
      unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size() - at, 1 << 30));
      if (zipWriteInFileInZip(zip_, data.data() + at, chunk) != ZIP_OK)
        throw Failure{kWriteFailed, L"cannot write the archive (disk full?)"};
    }
  }

  ArchiveFile file_;
  zipFile zip_ = nullptr;
  LONGLONG bias_ = LocalTimeBias();
  Deflater deflater_;
  std::vector<char> input_ = std::vector<char>(1 << 18);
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
  if (collector.entries().empty()) throw Failure{kBadItem, L"nothing to add: no files found"};

  std::wstring folder = archive.substr(0, archive.find_last_of(L'\\') + 1);
  TempArchive temp(folder);
  Progress(L"Creating ZIP: " + archive);
  {
    ZipOutput zip(temp.path());
    const std::vector<Entry>& entries = collector.entries();
    PackAhead ahead(entries);
    for (size_t n = 0; n < entries.size(); ++n) {
      Progress(L"  Adding: " + entries[n].path);
      if (entries[n].size > PackAhead::kLarge) FlushProgress();  // it takes a while
      Packed packed = ahead.Take(n);
      zip.Add(entries[n], packed);
    }
    zip.Finish();
  }
  temp.Commit(archive);
  Progress(L"Done: " + std::to_wstring(collector.entries().size()) + L" files");
  FlushProgress();
  return kOk;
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
