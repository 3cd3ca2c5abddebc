#pragma once
// Charsets at the edges of the exchange: the response text decoded by what
// the answer's Content-Type says, names in the part header converted to the
// charset of the system's language, and the system's 8-bit code page.
#include <string>
#include <string_view>

struct TCharset {
  const char* Name;       // as it is written on the wire
  unsigned CodePage;      // Windows code page
  const char* IconvName;  // the same charset for iconv on the host build
};

// A charset name from the network (case ignored); nullptr when unknown.
const TCharset* FindCharset(std::string_view name);

// UTF-8 text to the charset's bytes; characters it lacks become "?".
std::string Utf8ToCharset(std::string_view text, const TCharset& charset);
// The charset's bytes to UTF-8; bytes that do not decode become U+FFFD.
std::string CharsetToUtf8(std::string_view bytes, const TCharset& charset);

// Bytes in the system's 8-bit code page to UTF-8 and back (the host build
// takes its code page to be UTF-8).
std::string SystemBytesToUtf8(std::string_view bytes);
std::string Utf8ToSystemBytes(std::string_view text);

// RFC 4648 Base64 with padding.
std::string Base64(std::string_view bytes);

// The language of the system's locale as a Windows LANGID.
unsigned SystemLanguageId();

// The response text of an answer, by its Content-Type: the charset it names;
// for a text type without one ISO-8859-1; for an XML type the encoding that
// the document declares; otherwise the bytes as they are (in the system's
// code page). The result is UTF-8.
std::string DecodeResponseText(std::string_view body, std::string_view contentType);
