#include "HttpCharset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Converts with iconv; what does not convert becomes `bad` and the input
// moves on by one byte (by one UTF-8 character when the input is UTF-8).
std::string Convert(std::string_view in, const char* from, const char* to, std::string_view bad) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  const bool utf8In = std::strcmp(from, "UTF-8") == 0;
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out.append(bad);  // EILSEQ, or a sequence cut off at the end
    std::size_t skip = 1;
    if (utf8In)
      while (skip < left && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
    src += skip;
    left -= skip;
  }
  char* dst = buf;
  std::size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);  // the shift back of ISO-2022-JP
  out.append(buf, static_cast<std::size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToCharset(std::string_view text, const TCharset& charset) {
  return Convert(text, "UTF-8", charset.IconvName, "?");
}

std::string CharsetToUtf8(std::string_view bytes, const TCharset& charset) {
  return Convert(bytes, charset.IconvName, "UTF-8", "\xEF\xBF\xBD");
}

std::string SystemBytesToUtf8(std::string_view bytes) {
  return std::string(bytes);
}
std::string Utf8ToSystemBytes(std::string_view text) {
  return std::string(text);
}

// From the locale variables as glibc reads them ("ru_RU.UTF-8" is Russian).
unsigned SystemLanguageId() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string locale;
  for (const char* name : names) {
    if (const char* v = std::getenv(name); v && *v) {
      locale = v;
      break;
    }
  }
  struct Lang {
    const char* prefix;
    unsigned id;
  };
  static const Lang langs[] = {
      {"ru", 0x0419},    {"uk", 0x0422},    {"ja", 0x0411}, {"ko", 0x0412},
      {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh", 0x0404},
  };
  for (const Lang& lang : langs)
    if (locale.compare(0, std::strlen(lang.prefix), lang.prefix) == 0) return lang.id;
  return 0x0409;
}
