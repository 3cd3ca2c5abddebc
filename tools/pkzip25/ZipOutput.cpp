/*
 * Writes a ZIP archive through minizip from data that other threads have already deflated. minizip
 * builds the headers and the directory, and its file calls come back to ArchiveFile, which gathers
 * them in a buffer and writes at explicit offsets. For each entry, Add takes the pieces in order,
 * joins their checksums and hands the bytes over raw. A system error stays in error_ from the
 * first failed write on, and Check turns it into the Failure that ends the run. Finish must follow
 * the last Add, since it writes the directory.
 */
#include "ZipOutput.h"

#include <algorithm>
#include <cstring>

#include "Failure.h"
#include "Files.h"

namespace {

constexpr size_t kBufferSize = 4 << 20;
constexpr unsigned long kUtf8Names = 0x800;  // general purpose flag bit 11

// An entry's time in the archive is local time. Converted with the bias in force
// now, the way FileTimeToLocalFileTime converts, but asked for once.
LONGLONG LocalTimeBias() {
  // In 100 ns ticks: one hour ahead of UTC gives 36,000,000,000, and zones behind UTC give a
  // negative number.
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  if (!FileTimeToLocalFileTime(&utc, &local)) return 0;
  return static_cast<LONGLONG>(Join(local.dwHighDateTime, local.dwLowDateTime) -
                               Join(utc.dwHighDateTime, utc.dwLowDateTime));
}

std::wstring MinizipReason(int result) {
  switch (result) {
    case ZIP_ERRNO:
      return L"minizip could not write (ZIP_ERRNO)";
    case ZIP_PARAMERROR:
      return L"minizip refused a parameter (ZIP_PARAMERROR)";
    case ZIP_BADZIPFILE:
      return L"minizip found the sizes too large for the entry's headers (ZIP_BADZIPFILE)";
    case ZIP_INTERNALERROR:
      return L"minizip failed inside (ZIP_INTERNALERROR)";
  }
  return L"minizip error " + std::to_wstring(result);
}

}  // namespace

ArchiveFile::ArchiveFile(const std::wstring& path)
    : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
      buffer_(kBufferSize) {
  // TRUNCATE_EXISTING never creates a file, so one must already lie at the path.
  if (!file_)
    throw Failure{kWriteFailed, L"cannot write " + path + L": " + SystemMessage(GetLastError())};
}

// The open callback returns opaque, so minizip's stream handle is this object too and the path it
// passes is ignored. The object must stay at its address until minizip has closed it. A failed
// write reports 0 bytes, which minizip sees as a short write.
zlib_filefunc64_def ArchiveFile::Functions() {
  zlib_filefunc64_def io{};
  io.zopen64_file = [](voidpf self, const void*, int) -> voidpf { return self; };
  io.zread_file = [](voidpf, voidpf, void*, uLong) -> uLong { return 0; };  // never reads
  io.zwrite_file = [](voidpf, voidpf self, const void* data, uLong size) -> uLong {
    return static_cast<ArchiveFile*>(self)->Write(static_cast<const char*>(data), size) ? size : 0;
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
    return static_cast<ArchiveFile*>(self)->error_ != 0 ? 1 : 0;
  };
  io.opaque = this;
  return io;
}

// Every write names its offset, so the file's own position never matters.
bool ArchiveFile::WriteAt(ZPOS64_T offset, const char* data, size_t size) {
  // An error_ set earlier skips the loop: after one failure nothing more reaches the file.
  while (size > 0 && error_ == 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 30)), done = 0;
    if (!WriteFile(file_.get(), data, chunk, &done, &at))
      error_ = GetLastError();
    else if (done == 0)
      error_ = ERROR_WRITE_FAULT;
    offset += done;
    data += done;
    size -= done;
  }
  return error_ == 0;
}

bool ArchiveFile::Flush() {
  // On failure start_ and used_ stay as they were; on success the empty buffer continues where the
  // written bytes end.
  if (!WriteAt(start_, buffer_.data(), used_)) return false;
  start_ += used_;
  used_ = 0;
  return true;
}

bool ArchiveFile::Write(const char* data, size_t size) {
  // With start_ at 1000, 14 bytes for offset 990 split: 10 go straight to the file, and the other
  // 4 to the front of the buffer.
  if (position_ < start_) {  // a header whose entry has already left the buffer
    size_t before = static_cast<size_t>(std::min<ZPOS64_T>(size, start_ - position_));
    if (!WriteAt(position_, data, before)) return false;
    position_ += before;
    data += before;
    size -= before;
  }
  while (size > 0) {
    // The buffer holds one unbroken run of bytes. A position past its used part would leave a gap
    // of stale bytes, and one at its very end has no room, so both flush and begin anew at
    // position_.
    if (position_ > start_ + used_ || position_ == start_ + buffer_.size()) {
      if (!Flush()) return false;
      start_ = position_;
    }
    size_t at = static_cast<size_t>(position_ - start_);
    size_t chunk = std::min(size, buffer_.size() - at);
    memcpy(buffer_.data() + at, data, chunk);
    // Filling in a header inside the buffer must not shorten it: 14 bytes at 100 with used_ at
    // 5000 leave 5000.
    used_ = std::max(used_, at + chunk);
    position_ += chunk;
    data += chunk;
    size -= chunk;
  }
  end_ = std::max(end_, position_);
  return true;
}

bool ArchiveFile::Seek(ZPOS64_T offset, int origin) {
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

bool ArchiveFile::Close() {
  // The result can be dropped, because a failed flush leaves its error in error_, which the return
  // value reads.
  Flush();
  if (!CloseHandle(file_.release()) && error_ == 0) error_ = GetLastError();
  return error_ == 0;
}

uLong DosTime(const FILETIME& utc, LONGLONG bias) {
  // A negative bias works as well, since the unsigned sum wraps around to the right value.
  ULONGLONG ticks = Join(utc.dwHighDateTime, utc.dwLowDateTime) + bias;
  FILETIME local{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME when;
  if (!FileTimeToSystemTime(&local, &when) || when.wYear < 1980)
    return (1u << 21) | (1u << 16);  // 1980-01-01 00:00
  // Years count from 1980 and seconds in twos, so this is 2107-12-31 23:59:58.
  if (when.wYear > 2107)
    return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  WORD date = 0, time = 0;
  FileTimeToDosDateTime(&local, &date, &time);
  return (static_cast<uLong>(date) << 16) | time;
}

ZipOutput::ZipOutput(const std::wstring& path) : file_(path), bias_(LocalTimeBias()) {
  zlib_filefunc64_def io = file_.Functions();
  zip_ = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (zip_ == nullptr) throw Failure{kWriteFailed, L"cannot write " + path};
}

ZipOutput::~ZipOutput() {
  // Still set only when Finish was not reached. This body runs before file_ is destroyed, so
  // minizip can still write through it.
  if (zip_ != nullptr) zipClose(zip_, nullptr);
}

void ZipOutput::Check(int result, const std::wstring& what) {
  if (result == ZIP_OK) return;
  throw Failure{
      kWriteFailed,
      what + L": " + (file_.error() != 0 ? SystemMessage(file_.error()) : MinizipReason(result))};
}

void ZipOutput::Add(const Entry& entry, PackAhead& ahead) {
  zip_fileinfo zi{};
  zi.dosDate = DosTime(entry.written, bias_);
  zi.external_fa = entry.attributes & 0xFF;
  // ASCII names read the same in any code page, so only others need the flag.
  bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // raw: minizip stores the bytes as given, with the size and checksum given.
  Check(zipOpenNewFileInZip4_64(zip_, entry.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, kDeflateLevel, 1, -MAX_WBITS, kMemLevel,
                                Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : kUtf8Names,
                                NeedsZip64(entry.size)),
        L"cannot add " + entry.path);
  uLong crc = 0, tail = 0;
  uint64_t size = 0;
  Piece piece;
  for (uint64_t block = 0, blocks = BlockCount(entry.size); block < blocks; ++block) {
    piece = ahead.Take();
    if (piece.outOfMemory) throw std::bad_alloc();
    if (piece.failure) throw *piece.failure;
    // A block's dictionary must be what the block before it read, or the
    // joined stream would not give back the file.
    if (block > 0 && piece.dictionaryCrc != tail)
      throw Failure{kReadFailed, entry.path + L" changed while it was being packed"};
    WriteData(piece.data);
    // Joins two checksums without the bytes, which needs the length of the second part. The
    // starting 0 is the checksum of no data.
    crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.size));
    size += piece.size;
    tail = piece.tailCrc;
  }
  // Here piece is the last one taken, and Pack marks no other block as grown.
  if (piece.grown) PackRest(entry, piece.window, crc, size);
  Check(zipCloseFileInZipRaw64(zip_, size, crc), L"cannot write the archive");
}

// The part of a file beyond its listed size, deflated as it is read, on from
// the stream that the pieces left open.
void ZipOutput::PackRest(const Entry& entry, const std::vector<char>& window, uLong& crc,
                         uint64_t& size) {
  InputFile file(entry.path);
  // The window primes the dictionary, so that matches may reach back into bytes the pieces already
  // hold.
  deflater_.Start(window.data(), window.size());
  for (;;) {
    // The count of bytes packed so far is also the offset to read from. An empty read marks the
    // end of the file, and that round closes the stream with Z_FINISH.
    size_t got = file.ReadAt(size, input_.data(), input_.size());
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(input_.data()), got);
    size += got;
    output_.clear();
    deflater_.Compress(input_.data(), got, got == 0 ? Z_FINISH : Z_NO_FLUSH, output_);
    WriteData(output_);
    if (got == 0) break;
  }
}

void ZipOutput::Finish() {
  int result = zipClose(zip_, nullptr);
  // Cleared before Check can throw, or the destructor would close the archive a second time.
  zip_ = nullptr;
  Check(result, L"cannot finish the archive");
}

void ZipOutput::WriteData(const std::vector<char>& data) {
  // minizip takes an unsigned length, so larger data goes in steps of 1 GiB: 2.5 GiB takes three
  // calls, and empty data none.
  for (size_t at = 0; at < data.size(); at += 1 << 30) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size() - at, 1 << 30));
    Check(zipWriteInFileInZip(zip_, data.data() + at, chunk), L"cannot write the archive");
  }
}
