#pragma once
// INI file access one key at a time through the Windows profile functions. The
// file keeps its 8-bit form in the system's code page; names are matched
// without regard to case, values are read back at most 2047 characters.
#include <stdexcept>
#include <string>

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
  const std::string& FileName() const { return fileName_; }

  // The value; `def` only when the key or section is missing (an empty value
  // present in the file is returned as empty).
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& def) const;
  // Optional sign, then decimal digits or hexadecimal behind "$" or "0x";
  // anything else (empty included) gives `def`.
  int ReadInteger(const std::string& section, const std::string& ident, int def) const;
  // An integer: 0 is false, any other number true; not a number gives `def`.
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;

  // Write at once; throw EIniFileException("Unable to write to <path>").
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int value);
  void WriteBool(const std::string& section, const std::string& ident, bool value);

 private:
  std::string fileName_;
};

// The integer rule of ReadInteger, for a value already read.
int IniStrToIntDef(const std::string& text, int def);
