/*
 * Turns a byte stream from a receive function into a parsed HTTP answer. THttpReader holds the
 * input buffer; the head is taken from it in lines and the body in blocks, so bytes that arrive
 * together with the headers stay there for the body. ReadAnswerHead must therefore run first, and
 * ReadAnswerBody must get the same reader. The headers then choose among three ends of the body:
 * the last chunk, a byte count, or the peer's close. Broken framing and passed limits are reported
 * as EHttpError or its subclass.
 */
#include "HttpReader.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when a comma-separated header value holds `token` (case ignored).
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    if (EqualsNoCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Chunked ends the body only as the last coding: "gzip, chunked" counts and "chunked, gzip" does
// not.
bool IsChunked(const THttpAnswer& answer) {
  const std::string* te = answer.Find("Transfer-Encoding");
  if (te == nullptr) return false;
  std::string_view v = *te;
  std::size_t comma = v.rfind(',');
  return EqualsNoCase(Trim(comma == std::string_view::npos ? v : v.substr(comma + 1)), "chunked");
}

// Every Content-Length header must hold the same decimal number; nullopt
// when there is none. Throws for anything else.
std::optional<std::int64_t> ContentLength(const THttpAnswer& answer) {
  std::optional<std::int64_t> length;
  for (const auto& [name, value] : answer.Headers) {
    if (!EqualsNoCase(name, "Content-Length")) continue;
    std::string_view v = Trim(value);
    // Eighteen digits stay below 10^18, which fits into 64 bits, so the sum below cannot overflow.
    if (v.empty() || v.size() > 18) throw EHttpError("bad Content-Length");
    std::int64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') throw EHttpError("bad Content-Length");
      n = n * 10 + (c - '0');
    }
    // Equal repeats pass, as 5 and 5; with 5 and 6 the end of the body would be unclear.
    if (length && *length != n) throw EHttpError("conflicting Content-Length");
    length = n;
  }
  return length;
}

// Undoes chunked coding as bytes arrive; Feed() takes what belongs to the
// body (framing included) and stops after the last chunk's trailer.
class TChunkDecoder {
 public:
  // With a null out the data is still checked and counted, but dropped.
  explicit TChunkDecoder(std::string* out) : out_(out) {}
  bool Done() const { return state_ == State::Done; }
  // The data bytes decoded so far, kept or not.
  std::uint64_t Decoded() const { return decoded_; }

  // Input may be cut anywhere, since state_, line_ and left_ carry over to the next call. The 14
  // bytes of 4, Wiki, 0 and an empty line, each ended by CR LF, lead through Size, Data, DataEnd,
  // Size and Trailer to Done, with 4 bytes decoded.
  std::size_t Feed(std::string_view in) {
    std::size_t used = 0;
    while (used < in.size() && state_ != State::Done) {
      switch (state_) {
        case State::Size:       // "hex[;ext]" line
        case State::Trailer:    // header lines after the last chunk, up to an empty one
        case State::DataEnd: {  // the line end after a chunk's data
          char c = in[used++];
          if (c != '\n') {
            // A line without an end would otherwise grow line_ for as long as the peer sends.
            if (line_.size() > kMaxLineLength) throw EHttpError("chunk line too long");
            line_.push_back(c);
            break;
          }
          if (!line_.empty() && line_.back() == '\r') line_.pop_back();
          // EndLine reads line_ and picks the next state, so line_ is cleared only afterwards.
          EndLine();
          line_.clear();
          break;
        }
        case State::Data: {  // the chunk's bytes
          std::size_t n = static_cast<std::size_t>(
              std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(in.size() - used)));
          if (out_) out_->append(in.data() + used, n);
          decoded_ += n;
          used += n;
          left_ -= n;
          if (left_ == 0) state_ = State::DataEnd;
          break;
        }
        case State::Done:
          break;
      }
    }
    return used;
  }

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };

  void EndLine() {
    switch (state_) {
      case State::Size: {
        std::string_view v = Trim(std::string_view(line_).substr(0, line_.find(';')));
        // Fifteen hex digits stay below 2^60, so n cannot overflow; 1a;x=1 gives 1 * 16 + 10 = 26.
        if (v.empty() || v.size() > 15) throw EHttpError("bad chunk size");
        std::uint64_t n = 0;
        for (char c : v) {
          int d = c >= '0' && c <= '9'                 ? c - '0'
                  : Lower(c) >= 'a' && Lower(c) <= 'f' ? Lower(c) - 'a' + 10
                                                       : -1;
          if (d < 0) throw EHttpError("bad chunk size");
          n = n * 16 + static_cast<std::uint64_t>(d);
        }
        left_ = n;
        // Size zero marks the last chunk: no data follows it, just the trailer.
        state_ = n == 0 ? State::Trailer : State::Data;
        break;
      }
      case State::DataEnd:
        // Anything but a bare line end here means that the chunk size and the data disagree.
        if (!line_.empty()) throw EHttpError("chunk not ended by a line end");
        state_ = State::Size;
        break;
      case State::Trailer:
        if (line_.empty()) {
          state_ = State::Done;
        } else if (++trailers_ > kMaxHeaderLines) {
          throw EHttpError("too many trailer lines");
        }
        break;
      default:
        break;
    }
  }

  std::string* out_;
  State state_ = State::Size;
  std::string line_;
  std::uint64_t left_ = 0;
  std::uint64_t decoded_ = 0;
  int trailers_ = 0;
};

}  // namespace

THttpReader::THttpReader(TRecvFunction recv) : recv_(std::move(recv)), buf_(kMaxPiece) {}

// Views from Buffered() may go stale here, so callers fetch them again. The caller must also leave
// room: with buf_ full of unread bytes, recv_ would be asked for zero bytes and its result would
// look like a close. ReadLine comes with at most 16385 unread bytes of 32768, ReadAnswerBody with
// none.
bool THttpReader::Fill() {
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buf_.size()) {  // keep the unread part, make room behind it
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  std::size_t n = recv_(buf_.data() + end_, buf_.size() - end_);
  end_ += n;
  return n > 0;
}

bool THttpReader::ReadLine(std::string& line) {
  for (;;) {
    std::string_view pending = Buffered();
    std::size_t lf = pending.find('\n');
    if (lf != std::string_view::npos) {
      std::string_view text = pending.substr(0, lf);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (text.size() > kMaxLineLength) throw EHttpError("line too long");
      line.assign(text);
      Consume(lf + 1);
      return true;
    }
    // The line may still end in a CR, so one byte more is allowed here.
    if (pending.size() > kMaxLineLength + 1) throw EHttpError("line too long");
    // At the close, what is left counts as the last line; the next call then finds nothing and
    // gives false.
    if (!Fill()) {
      pending = Buffered();
      if (pending.empty()) return false;
      line.assign(pending);
      Consume(pending.size());
      return true;
    }
  }
}

const std::string* THttpAnswer::Find(std::string_view name) const {
  for (const auto& header : Headers)
    if (EqualsNoCase(header.first, name)) return &header.second;
  return nullptr;
}

int ParseStatusCode(std::string_view line) {
  if (line.size() < 5 || !EqualsNoCase(line.substr(0, 5), "HTTP/")) return -1;
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return -1;
  std::string_view code = line.substr(first + 1);
  code = code.substr(0, code.find(' '));
  if (code.empty() || code.size() > 9) return -1;
  int n = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool ReadAnswerHead(THttpReader& reader, THttpAnswer& answer, bool emptyIsOk) {
  do {
    // Starts afresh each turn, so the headers of a status 100 answer do not mix with the final
    // ones, and a false return leaves no old status.
    answer = THttpAnswer{};
    std::string line;
    if (!reader.ReadLine(line)) return false;
    if (line.empty() && emptyIsOk) {
      answer.StatusLine = "HTTP/1.0 200 OK";
      answer.StatusCode = 200;
      return true;
    }
    answer.StatusCode = ParseStatusCode(line);
    if (answer.StatusCode < 0) return false;
    answer.StatusLine = line;
    for (;;) {
      if (!reader.ReadLine(line)) throw EHttpError("closed in the headers");
      if (line.empty()) break;
      if (answer.Headers.size() == static_cast<std::size_t>(kMaxHeaderLines))
        throw EHttpError("too many header lines");
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        answer.Headers.emplace_back(std::string(), std::string(Trim(line)));
      } else {
        answer.Headers.emplace_back(std::string(Trim(std::string_view(line).substr(0, colon))),
                                    std::string(Trim(std::string_view(line).substr(colon + 1))));
      }
    }
  } while (answer.StatusCode == 100);
  return true;
}

void ReadAnswerBody(THttpReader& reader, const THttpAnswer& answer, std::string* body,
                    const THttpWorkBeginEvent& onWorkBegin, const THttpWorkEvent& onWork) {
  if (answer.StatusCode == 204) return;
  const bool chunked = IsChunked(answer);
  // With chunked coding Content-Length is not even parsed, so a bad one cannot fail the answer.
  const std::optional<std::int64_t> length =
      chunked ? std::optional<std::int64_t>() : ContentLength(answer);
  if (length && *length == 0) return;
  if (length && *length > static_cast<std::int64_t>(kMaxBody)) throw EBodyTooLong();
  if (onWorkBegin) onWorkBegin(wmRead, length.value_or(0));

  // Each turn takes what has arrived: first the bytes that came with the
  // headers, then one receive of at most kMaxPiece.
  std::int64_t count = 0;
  TChunkDecoder chunks(body);
  for (;;) {
    if (reader.Buffered().empty() && !reader.Fill()) {
      if (chunked) throw EHttpError("closed inside a chunked body");
      return;  // until close, or a Content-Length body cut short
    }
    std::string_view piece = reader.Buffered();
    std::size_t taken;
    if (chunked) {
      taken = chunks.Feed(piece);
      // At most one piece beyond the bound is held before the read ends.
      if (chunks.Decoded() > kMaxBody) throw EBodyTooLong();
    } else {
      // Bytes beyond Content-Length stay in the reader: with 10 announced, 8 counted and 5
      // buffered, 2 are taken.
      taken = piece.size();
      if (length)
        taken = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(taken), *length - count));
      // The bound itself is allowed: 1048576 bytes pass, one more throws.
      if (static_cast<std::uint64_t>(count) + taken > kMaxBody) throw EBodyTooLong();
      if (body) body->append(piece.data(), taken);
    }
    reader.Consume(taken);
    count += static_cast<std::int64_t>(taken);
    // For a chunked body count includes the framing, so it runs ahead of the decoded size.
    if (onWork) onWork(wmRead, count);
    // Without chunks or a length this stays false, and the close above ends the body.
    if (chunked ? chunks.Done() : length && count == *length) return;
  }
}

bool KeepsConnection(const THttpAnswer& answer) {
  // A body that runs until the close uses up its connection.
  if (!IsChunked(answer) && answer.Find("Content-Length") == nullptr) return false;
  // A close under either name wins, so both are searched before any keep-alive.
  for (const char* name : {"Connection", "Proxy-Connection"}) {
    const std::string* value = answer.Find(name);
    if (value && HasToken(*value, "close")) return false;
  }
  for (const char* name : {"Connection", "Proxy-Connection"}) {
    const std::string* value = answer.Find(name);
    if (value && HasToken(*value, "keep-alive")) return true;
  }
  // With neither token the version decides: HTTP/1.1 keeps the connection by default, HTTP/1.0
  // does not.
  return answer.StatusLine.compare(0, 8, "HTTP/1.1") == 0;
}
