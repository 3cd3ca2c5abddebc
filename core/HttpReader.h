#pragma once
// Reading an HTTP answer from a connection: the status line, the headers and
// the body as the headers frame it (Content-Length, chunked, or until close),
// with every buffer bounded and the read events the client reports.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum TWorkMode : std::uint8_t { wmRead = 0, wmWrite = 1 };

using THttpWorkBeginEvent = std::function<void(TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
using THttpWorkEvent = std::function<void(TWorkMode AWorkMode, std::int64_t AWorkCount)>;

// The answer breaks the protocol or its limits, or the post failed.
class EHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A body announced or grown beyond kMaxBody, kept or dropped.
class EBodyTooLong : public EHttpError {
 public:
  EBodyTooLong() : EHttpError("the answer's body is too long") {}
};

// A body longer than this ends the read: a good answer is one link, and an
// error page or a proxy's refusal is read only to be dropped.
constexpr std::size_t kMaxBody = 1 << 20;
constexpr std::size_t kMaxLineLength = 16384;
constexpr int kMaxHeaderLines = 255;
constexpr std::size_t kMaxPiece = 32768;

// Receives up to `size` bytes; 0 once the peer has closed; throws on errors.
using TRecvFunction = std::function<std::size_t(char* data, std::size_t size)>;

class THttpReader {
 public:
  explicit THttpReader(TRecvFunction recv);

  // The next line without its LF and a CR before it. False when the peer
  // closed before any byte of it; a last line without LF counts as a line.
  // Throws EHttpError for a line over kMaxLineLength characters.
  bool ReadLine(std::string& line);

  // The bytes received and not yet taken; Fill() receives more when there
  // are none (at most kMaxPiece) and is false once the peer has closed.
  std::string_view Buffered() const { return {buf_.data() + begin_, end_ - begin_}; }
  void Consume(std::size_t n) { begin_ += n; }
  bool Fill();

 private:
  TRecvFunction recv_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

struct THttpAnswer {
  int StatusCode = -1;
  std::string StatusLine;
  std::vector<std::pair<std::string, std::string>> Headers;

  // The first header of that name (case ignored), or nullptr.
  const std::string* Find(std::string_view name) const;
};

// The number between the first and the second blank of an "HTTP/" line; -1
// when there is none.
int ParseStatusCode(std::string_view line);

// Status line and headers; a status 100 answer is skipped. StatusCode is set
// as soon as the status line is read, so it survives a failure in the
// headers. False when there is no status line (StatusCode -1). With
// `emptyIsOk` an empty first line stands for "HTTP/1.0 200 OK" with no headers
// (a proxy's short answer to CONNECT).
bool ReadAnswerHead(THttpReader& reader, THttpAnswer& answer, bool emptyIsOk);

// Reads the body that the headers announce, firing the read events; keeps the
// decoded bytes in `body` when it is given. Throws EHttpError when the body
// breaks off, except for a Content-Length body that the peer ends early, and
// EBodyTooLong, reading no further, when the body would pass kMaxBody (kept
// or not).
void ReadAnswerBody(THttpReader& reader, const THttpAnswer& answer, std::string* body,
                    const THttpWorkBeginEvent& onWorkBegin, const THttpWorkEvent& onWork);

// True when an answer keeps the connection open after its body (for reusing
// a proxy connection): a framed body and no "close".
bool KeepsConnection(const THttpAnswer& answer);
