#pragma once
// The archive as minizip writes it, with the entries' data deflated ahead.
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Deflate.h"
#include "Listing.h"
#include "PackAhead.h"
#include "core/Handle.h"
#include "zip.h"

// The archive file under minizip: everything it writes is gathered in one large
// buffer and written in large blocks. Its seek back to fill in an entry's sizes
// and checksum then lands in the buffer for all but large entries, and costs no
// call at all.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::wstring& path);

  // minizip's view of it; every call comes back to this object.
  zlib_filefunc64_def Functions();

  // The system's error of the write that failed, or 0.
  DWORD error() const { return error_; }
  // Where minizip writes next.
  ZPOS64_T position() const { return position_; }
  // Writes over bytes already written.
  bool Overwrite(ZPOS64_T offset, const char* data, size_t size);

 private:
  bool WriteAt(ZPOS64_T offset, const char* data, size_t size);
  bool Flush();
  bool Write(const char* data, size_t size);
  bool Seek(ZPOS64_T offset, int origin);
  bool Close();

  FileHandle file_;
  std::vector<char> buffer_;
  ZPOS64_T start_ = 0;     // archive offset of the buffer's first byte
  size_t used_ = 0;        // bytes of the buffer that hold archive data
  ZPOS64_T position_ = 0;  // where minizip writes next
  ZPOS64_T end_ = 0;       // the archive's length so far
  DWORD error_ = 0;
};

// An entry's DOS time stamp from the file's UTC time; the format's range is 1980
// to 2107, and times outside it are stored as its nearest end.
uLong DosTime(const FILETIME& utc, LONGLONG bias);

class ZipOutput {
 public:
  explicit ZipOutput(const std::wstring& path);
  ~ZipOutput();
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;

  // Writes the entry from its pieces, and deflates itself what the pieces
  // left to it. Whether the file changed while it was packed: then the entry
  // holds the bytes as they were read.
  bool Add(const Entry& entry, PackAhead& ahead);
  void Finish();

 private:
  Piece Take(PackAhead& ahead);
  void WriteData(const std::vector<char>& data);
  bool PackRest(InputFile& file, const std::vector<char>& window, uLong& crc, uint64_t& size);
  void MarkZip64Sizes(ZPOS64_T header, size_t nameSize, uint64_t size);
  // Throws with minizip's reason, or the system's for a failed write.
  void Check(int result, const std::wstring& what);

  ArchiveFile file_;
  zipFile zip_ = nullptr;
  LONGLONG bias_;
  Deflater deflater_;
  std::vector<char> input_ = std::vector<char>(1 << 18);
  std::vector<char> output_;
  uint64_t compressed_ = 0;  // of the entry being written
};
