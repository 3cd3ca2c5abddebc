/*
 * Presents one file as a multipart/form-data body that is read in blocks. The constructor fixes
 * the boundary and the closing part, AddFile opens the file and builds the part header, and Size
 * and Read then treat head, file and tail as one run of bytes with a single position. Names
 * outside plain ASCII become encoded words in a charset chosen by the system's language. AddFile
 * must come before Size, because the request announces that size ahead of the data.
 */
#include "Multipart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "HttpCharset.h"

namespace {

struct TNameCharset {
  const char* Name;
  char Encoding;  // 'B' or 'Q'
};

// By the primary language of a LANGID (and, for Chinese, its sublanguage).
TNameCharset CharsetForLanguage(unsigned langId) {
  // The low 10 bits are the primary language, the rest the sublanguage: 0x0804 splits into 0x04
  // and 0x02 and gives GB2312, 0x0404 into 0x04 and 0x01 and gives Big5.
  const unsigned primary = langId & 0x3FF;
  const unsigned sub = langId >> 10;
  switch (primary) {
    case 0x19:
      return {"KOI8-R", 'B'};  // Russian
    case 0x22:
      return {"windows-1251", 'B'};  // Ukrainian
    case 0x11:
      return {"ISO-2022-JP", 'B'};  // Japanese
    case 0x12:
      return {"csEUCKR", 'B'};  // Korean
    case 0x04:                  // Chinese: PRC and Singapore are simplified
      return sub == 0x02 || sub == 0x04 ? TNameCharset{"GB2312", 'B'} : TNameCharset{"Big5", 'B'};
    default:
      return {"ISO-8859-1", 'Q'};
  }
}

bool IsPrintableAscii(char c) {
  return c >= 32 && c <= 126;
}

bool NeedsEncoding(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return !IsPrintableAscii(c); });
}

// The "Q" form for a word in a phrase: letters, digits and !*+-/ stay.
std::string QuotedPrintable(std::string_view in) {
  std::string out;
  for (char c : in) {
    unsigned char u = static_cast<unsigned char>(c);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || (c != '\0' && std::strchr("!*+-/", c) != nullptr)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('_');
    } else {
      char hex[4];
      // The unsigned value matters: a negative char would print more than two digits. Byte E9
      // becomes =E9.
      std::snprintf(hex, sizeof hex, "=%02X", u);
      out += hex;
    }
  }
  return out;
}

std::string EncodedWord(std::string_view bytes, const TNameCharset& cs) {
  return std::string("=?") + cs.Name + "?" + cs.Encoding + "?" +
         (cs.Encoding == 'B' ? Base64(bytes) : QuotedPrintable(bytes)) + "?=";
}

// Never less than 1, so callers advance even on malformed text.
std::size_t Utf8Length(std::string_view s, std::size_t at) {
  std::size_t n = 1;
  while (at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Encoded words of at most 75 characters (RFC 2047), split between
// characters, each converted on its own so that every word decodes alone.
std::string EncodeRun(std::string_view run, const TNameCharset& cs) {
  const TCharset* charset = FindCharset(cs.Name);
  auto convert = [&](std::string_view text) {
    return charset ? Utf8ToCharset(text, *charset) : std::string(text);
  };
  std::string out;
  std::size_t start = 0;
  // Each word grows by one character while it fits. KOI8-R in B form costs 13 characters around
  // the data, so 45 one-byte letters give 60 + 13 = 73, and a 46th would give 77. The first
  // character is taken whatever its length.
  while (start < run.size()) {
    std::size_t end = start + Utf8Length(run, start);
    std::string word = EncodedWord(convert(run.substr(start, end - start)), cs);
    while (end < run.size()) {
      std::size_t next = end + Utf8Length(run, end);
      // Converted anew from start, not appended, since Base64 groups and shift sequences depend on
      // the whole text.
      std::string longer = EncodedWord(convert(run.substr(start, next - start)), cs);
      if (longer.size() > 75) break;
      word = std::move(longer);
      end = next;
    }
    if (!out.empty()) out.push_back(' ');
    out += word;
    start = end;
  }
  return out;
}

}  // namespace

// The remainders hold the fields to 12 digits plus 3 for the milliseconds, so with the 8 dashes
// the text takes 23 characters and its zero, well within 32.
std::string MakeBoundary(const TDateTime& now) {
  char text[32];
  std::snprintf(text, sizeof text, "--------%02d%02d%02d%02d%02d%02d%03d", now.Month % 100,
                now.Day % 100, now.Year % 100, now.Hour % 100, now.Minute % 100, now.Second % 100,
                now.Millisecond % 1000);
  return text;
}

std::string EncodeHeaderName(const std::string& name, unsigned langId) {
  if (!NeedsEncoding(name)) return name;
  // The run goes from the first word that needs encoding to the end of the
  // last one; words are separated by blanks.
  std::size_t first = std::string::npos, last = 0;
  std::size_t pos = 0;
  // Plain words between two that need encoding are encoded with them, because mail and form
  // readers drop the blank between adjacent encoded words.
  while (pos <= name.size()) {
    std::size_t end = std::min(name.find(' ', pos), name.size());
    if (NeedsEncoding(std::string_view(name).substr(pos, end - pos))) {
      if (first == std::string::npos) first = pos;
      last = end;
    }
    pos = end + 1;
  }
  return name.substr(0, first) +
         EncodeRun(std::string_view(name).substr(first, last - first), CharsetForLanguage(langId)) +
         name.substr(last);
}

std::string ExtractFileName(const std::string& path) {
  std::size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

TMultipartStream::TMultipartStream() : TMultipartStream(MakeBoundary(LocalNow())) {}

TMultipartStream::TMultipartStream(std::string boundary) : boundary_(std::move(boundary)) {
  tail_ = "\r\n--" + boundary_ + "--\r\n";
}

void TMultipartStream::AddFile(const std::string& fieldName, const std::string& fileName,
                               const std::string& contentType) {
  const unsigned lang = SystemLanguageId();
  file_ = std::make_unique<TLocalFile>(fileName);
  head_ = "--" + boundary_ + "\r\n" + "Content-Disposition: form-data; name=\"" +
          EncodeHeaderName(fieldName, lang) + "\"; filename=\"" +
          EncodeHeaderName(ExtractFileName(fileName), lang) + "\"\r\n" +
          "Content-Type: " + contentType + "\r\n" + "Content-Transfer-Encoding: binary\r\n\r\n";
  pos_ = 0;
}

std::int64_t TMultipartStream::Size() const {
  const std::int64_t fileSize = file_ ? file_->Size() : 0;
  return static_cast<std::int64_t>(head_.size()) + fileSize +
         static_cast<std::int64_t>(tail_.size());
}

// One call may draw on more than one part. With a head of 200 bytes, a file of 1000 and a tail of
// 31, a call at position 1190 for 100 bytes takes 10 from the file and 31 from the tail and
// returns 41; the next returns 0.
std::size_t TMultipartStream::Read(char* data, std::size_t size) {
  const std::int64_t headSize = static_cast<std::int64_t>(head_.size());
  const std::int64_t fileEnd = headSize + (file_ ? file_->Size() : 0);
  std::size_t done = 0;
  while (done < size && pos_ < Size()) {
    std::size_t n;
    if (pos_ < headSize) {
      n = std::min<std::size_t>(size - done, static_cast<std::size_t>(headSize - pos_));
      std::memcpy(data + done, head_.data() + pos_, n);
    } else if (pos_ < fileEnd) {
      n = std::min<std::size_t>(
          size - done, static_cast<std::size_t>(std::min<std::int64_t>(fileEnd - pos_, 1 << 30)));
      n = file_->Read(data + done, n);
      // Without progress the loop would not end, and the announced length could not be met.
      if (n == 0) throw std::runtime_error("the file ended before its size");
    } else {
      std::size_t at = static_cast<std::size_t>(pos_ - fileEnd);
      n = std::min(size - done, tail_.size() - at);
      std::memcpy(data + done, tail_.data() + at, n);
    }
    done += n;
    pos_ += static_cast<std::int64_t>(n);
  }
  return done;
}
