#pragma once
// The multipart/form-data body of an upload: one file part, produced while it
// is sent, so the file is never read whole. The file stays open (readable by
// others, not writable) until the stream is released.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "TamselUtils.h"

// 8 hyphens and the local time as MMDDYYHHNNSS and milliseconds: 23 characters.
std::string MakeBoundary(const TDateTime& now);

// A part-header name: as it is when it is printable ASCII, otherwise with
// RFC 2047 encoded words for the run of words that needs them, in the
// charset of the language `langId` (a Windows LANGID).
std::string EncodeHeaderName(const std::string& name, unsigned langId);

// The text after the last "\" or "/".
std::string ExtractFileName(const std::string& path);

// The local file under the stream; defined per platform.
class TLocalFile {
 public:
  // Opens for reading, shared for reading only; throws std::runtime_error.
  explicit TLocalFile(const std::string& path);
  ~TLocalFile();
  TLocalFile(const TLocalFile&) = delete;
  TLocalFile& operator=(const TLocalFile&) = delete;

  std::int64_t Size() const { return size_; }
  // Up to `size` bytes; 0 at the end. Throws on a read error.
  std::size_t Read(char* data, std::size_t size);

 private:
  std::intptr_t handle_;
  std::int64_t size_ = 0;
};

// Removes a file; false when it cannot (a missing file included).
bool DeleteLocalFile(const std::string& path);
// The local date and time, to the millisecond.
TDateTime LocalNow();

class TMultipartStream {
 public:
  // The boundary is fixed now, from the local time.
  TMultipartStream();
  explicit TMultipartStream(std::string boundary);

  const std::string& Boundary() const { return boundary_; }

  // The one file part; opens the file (throws when it cannot).
  void AddFile(const std::string& fieldName, const std::string& fileName,
               const std::string& contentType);

  // The whole body's length, known before anything is sent.
  std::int64_t Size() const;
  // The next bytes of the body, up to `size`; 0 at its end. Throws when the
  // file ends before its announced size.
  std::size_t Read(char* data, std::size_t size);

 private:
  std::string boundary_;
  std::string head_;  // the part header
  std::string tail_;  // line end after the data and the closing line
  std::unique_ptr<TLocalFile> file_;
  std::int64_t pos_ = 0;
};
