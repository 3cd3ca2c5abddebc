// The proxy password as the settings file keeps it: protected for the current
// user, one line of hexadecimal digits, the plain value read as it stands.
#include "ui/DataProtection.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

bool IsHexLine(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return s.size() % 2 == 0;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Password, ProtectedAndReadBack) {
  for (const std::string& plain : {std::string("secret"), std::string("пароль с пробелом"),
                                   std::string(600, 'x'), std::string("a=b;c\"d")}) {
    SCOPED_TRACE(plain.substr(0, 20));
    std::string stored = ProtectPassword(plain);
    EXPECT_TRUE(IsHexLine(stored));
    EXPECT_EQ(stored.find(plain), std::string::npos);
    EXPECT_EQ(stored.find(Hex(plain)), std::string::npos);  // not merely spelt in hex
    EXPECT_NE(ProtectPassword(plain), stored);              // salted: no two alike
    EXPECT_EQ(UnprotectPassword(stored), plain);
  }
}

TEST(Password, EmptyStaysEmpty) {
  EXPECT_EQ(ProtectPassword(""), "");
  EXPECT_EQ(UnprotectPassword(""), "");
}

TEST(Password, UnprotectableValueIsThePasswordItself) {
  std::string tampered = ProtectPassword("secret");
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == '0' ? '1' : '0';
  for (const std::string& stored : {std::string("secret"), std::string("DEADBEEF"),
                                    std::string("ABC"), tampered, std::string("пароль")}) {
    SCOPED_TRACE(stored.substr(0, 20));
    EXPECT_EQ(UnprotectPassword(stored), stored);
  }
}

}  // namespace
