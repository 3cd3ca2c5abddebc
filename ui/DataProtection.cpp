/*
 * Turns a password into encrypted bytes written as hexadecimal digits, and back. Reading is
 * lenient: whatever fails to decode or decrypt is returned unchanged, whereas a failure to encrypt
 * throws.
 */
#include "ui/DataProtection.h"

#include "core/Handle.h"  // windows.h, which brings the Data Protection API

#include <stdexcept>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes behind a hexadecimal text; false when it is none.
bool FromHex(const std::string& text, std::string& bytes) {
  // Two digits make one byte, so an odd length cannot be ours; "abc" is rejected here before any
  // digit is looked at.
  if (text.empty() || text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "4F" gives 4 * 16 + 15 = 79.
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

std::string ProtectPassword(const std::string& plain) {
  if (plain.empty()) return {};
  DATA_BLOB in = {static_cast<DWORD>(plain.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out = {};
  if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw std::runtime_error("Unable to protect the proxy password");
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(out.cbData * 2);
  for (DWORD i = 0; i < out.cbData; ++i) {
    // High half first, the order FromHex expects: 0xA7 becomes "A7".
    hex.push_back(digits[out.pbData[i] >> 4]);
    hex.push_back(digits[out.pbData[i] & 15]);
  }
  LocalFree(out.pbData);
  return hex;
}

std::string UnprotectPassword(const std::string& stored) {
  std::string blob;
  if (!FromHex(stored, blob)) return stored;
  DATA_BLOB in = {static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out = {};
  // A hand-typed password such as "1234" is valid hexadecimal and gets this far; decryption then
  // fails and the text itself is used.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return stored;
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // Wipes the decrypted copy before its memory returns to the heap; the returned string is the
  // caller's to look after.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}
