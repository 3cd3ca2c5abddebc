#include "HttpCharset.h"

#include <cstring>

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  std::string out;
  for (char c : s) out.push_back(Lower(c));
  return out;
}

struct TAlias {
  const char* Alias;
  TCharset Charset;
};

// Only these names are decoded: a name from the network never reaches the
// conversion library unchecked.
const TAlias kCharsets[] = {
    {"utf-8", {"UTF-8", 65001, "UTF-8"}},
    {"utf8", {"UTF-8", 65001, "UTF-8"}},
    {"us-ascii", {"us-ascii", 20127, "ASCII"}},
    {"ascii", {"us-ascii", 20127, "ASCII"}},
    {"iso-8859-1", {"ISO-8859-1", 28591, "ISO-8859-1"}},
    {"iso_8859-1", {"ISO-8859-1", 28591, "ISO-8859-1"}},
    {"latin1", {"ISO-8859-1", 28591, "ISO-8859-1"}},
    {"iso-8859-2", {"ISO-8859-2", 28592, "ISO-8859-2"}},
    {"iso-8859-5", {"ISO-8859-5", 28595, "ISO-8859-5"}},
    {"iso-8859-15", {"ISO-8859-15", 28605, "ISO-8859-15"}},
    {"windows-1250", {"windows-1250", 1250, "CP1250"}},
    {"windows-1251", {"windows-1251", 1251, "CP1251"}},
    {"cp1251", {"windows-1251", 1251, "CP1251"}},
    {"windows-1252", {"windows-1252", 1252, "CP1252"}},
    {"windows-1253", {"windows-1253", 1253, "CP1253"}},
    {"windows-1254", {"windows-1254", 1254, "CP1254"}},
    {"windows-1257", {"windows-1257", 1257, "CP1257"}},
    {"koi8-r", {"KOI8-R", 20866, "KOI8-R"}},
    {"koi8-u", {"KOI8-U", 21866, "KOI8-U"}},
    {"ibm866", {"IBM866", 866, "CP866"}},
    {"cp866", {"IBM866", 866, "CP866"}},
    {"shift_jis", {"Shift_JIS", 932, "CP932"}},
    {"euc-jp", {"EUC-JP", 20932, "EUC-JP"}},
    {"iso-2022-jp", {"ISO-2022-JP", 50220, "ISO-2022-JP"}},
    {"gb2312", {"GB2312", 936, "GBK"}},
    {"gbk", {"GBK", 936, "GBK"}},
    {"big5", {"Big5", 950, "BIG5"}},
    {"euc-kr", {"EUC-KR", 949, "CP949"}},
    {"cseuckr", {"csEUCKR", 949, "CP949"}},
    {"ks_c_5601-1987", {"ks_c_5601-1987", 949, "CP949"}},
};

bool IsXmlType(const std::string& type) {
  return type == "text/xml" || type == "application/xml" ||
         (type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0);
}

// The encoding in "<?xml ... encoding="x" ... ?>" at the start of the body;
// UTF-8 (XML's own default) when there is none.
std::string XmlEncoding(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (body.substr(0, 5) != "<?xml") return "utf-8";
  std::string_view decl = body.substr(0, body.find("?>"));
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "utf-8";
  decl.remove_prefix(at + 8);
  while (!decl.empty() && (decl.front() == ' ' || decl.front() == '=')) decl.remove_prefix(1);
  if (decl.empty() || (decl.front() != '"' && decl.front() != '\'')) return "utf-8";
  char quote = decl.front();
  decl.remove_prefix(1);
  return LowerTrim(decl.substr(0, decl.find(quote)));
}

}  // namespace

std::string Base64(std::string_view in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out.push_back(digits[v >> 18]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? digits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < in.size() ? digits[v & 63] : '=');
  }
  return out;
}

const TCharset* FindCharset(std::string_view name) {
  std::string key = LowerTrim(name);
  for (const TAlias& alias : kCharsets)
    if (key == alias.Alias) return &alias.Charset;
  return nullptr;
}

std::string DecodeResponseText(std::string_view body, std::string_view contentType) {
  std::string_view rest = contentType;
  std::string type = LowerTrim(rest.substr(0, rest.find(';')));
  std::string charset;
  while (rest.find(';') != std::string_view::npos) {
    rest.remove_prefix(rest.find(';') + 1);
    std::string_view param = rest.substr(0, rest.find(';'));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && LowerTrim(param.substr(0, eq)) == "charset")
      charset = LowerTrim(param.substr(eq + 1));
  }
  if (charset.empty() && IsXmlType(type)) charset = XmlEncoding(body);
  if (charset.empty() && type.compare(0, 5, "text/") == 0) charset = "iso-8859-1";
  if (const TCharset* known = FindCharset(charset)) return CharsetToUtf8(body, *known);
  return SystemBytesToUtf8(body);
}
