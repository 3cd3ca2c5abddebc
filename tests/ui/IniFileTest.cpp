// The settings file's rules as the profile functions give them under our
// TIniFile: reading with defaults and value types, writing in place, and the
// error of a failed write.
#include "ui/IniFiles.h"

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "ui/SettingsFile.h"

namespace {

// Selects the TIniFile reader for a table row; the test turns each of the three results into text,
// so that one expected column serves them all.
enum class Kind { Text, Integer, Boolean };

// One row of the read table. The expected text of an Integer row is decimal however the file
// spells the number, and that of a Boolean row is "1" or "0".
struct ReadCase {
  const char* name;
  // Null makes the test build the contents itself, with a BrowserName too long to spell out here.
  const char* file;  // file contents; the key is read from section Picture
  const char* key;
  Kind kind;
  // An Integer row needs a default that std::stoi can parse, or the test throws before it reads
  // anything. A Boolean default is true only when it is exactly "1".
  const char* def;  // text default, or "0"/"1"/number for the others
  std::string expected;
};

// A default that differs from the expected value proves that the file was read: the hexadecimal
// rows use 99 and expect 30. Where a number is malformed the whole value is refused, so "12ab"
// gives the default 30 and not 12. In "-$10" the sign comes before the prefix, and hexadecimal 10
// is 16, hence -16. 4294967296 is 2 to the 32nd, one more than 32 bits can hold, and gives the
// default instead of wrapping to 0.
const ReadCase kReadCases[] = {
    {"type JPG", "[Picture]\r\nType=JPG\r\n", "Type", Kind::Text, "JPG", "JPG"},
    {"type jpg kept as written", "[Picture]\r\nType=jpg\r\n", "Type", Kind::Text, "JPG", "jpg"},
    {"type PNG", "[Picture]\r\nType=PNG\r\n", "Type", Kind::Text, "JPG", "PNG"},
    {"empty value is empty, not the default", "[Picture]\r\nType=\r\n", "Type", Kind::Text, "JPG",
     ""},
    {"missing key gives the default", "[Picture]\r\nOther=1\r\n", "Type", Kind::Text, "JPG", "JPG"},
    {"missing section gives the default", "[Proxy]\r\nType=PNG\r\n", "Type", Kind::Text, "JPG",
     "JPG"},
    {"blanks around the value dropped", "[Picture]\r\nType =  PNG  \r\n", "Type", Kind::Text, "JPG",
     "PNG"},
    {"one pair of quotes dropped", "[Picture]\r\nType=\"PNG\"\r\n", "Type", Kind::Text, "JPG",
     "PNG"},
    {"names matched without case", "[PICTURE]\r\ntYpE=PNG\r\n", "Type", Kind::Text, "JPG", "PNG"},
    {"a value over 2047 characters is cut", nullptr, "BrowserName", Kind::Text, "",
     std::string(2047, 'a')},

    {"compression decimal", "[Picture]\r\nCompression=75\r\n", "Compression", Kind::Integer, "30",
     "75"},
    {"compression 0x1E", "[Picture]\r\nCompression=0x1E\r\n", "Compression", Kind::Integer, "99",
     "30"},
    {"compression 0X1e", "[Picture]\r\nCompression=0X1e\r\n", "Compression", Kind::Integer, "99",
     "30"},
    {"compression $1E", "[Picture]\r\nCompression=$1E\r\n", "Compression", Kind::Integer, "99",
     "30"},
    {"compression letters", "[Picture]\r\nCompression=abc\r\n", "Compression", Kind::Integer, "30",
     "30"},
    {"compression digits then letters", "[Picture]\r\nCompression=12ab\r\n", "Compression",
     Kind::Integer, "30", "30"},
    {"compression empty", "[Picture]\r\nCompression=\r\n", "Compression", Kind::Integer, "30",
     "30"},
    {"compression 250 read as is", "[Picture]\r\nCompression=250\r\n", "Compression", Kind::Integer,
     "30", "250"},
    {"compression negative", "[Picture]\r\nCompression=-5\r\n", "Compression", Kind::Integer, "30",
     "-5"},
    {"compression plus sign", "[Picture]\r\nCompression=+7\r\n", "Compression", Kind::Integer, "30",
     "7"},
    {"compression sign and hex", "[Picture]\r\nCompression=-$10\r\n", "Compression", Kind::Integer,
     "30", "-16"},
    {"compression bare prefix", "[Picture]\r\nCompression=0x\r\n", "Compression", Kind::Integer,
     "30", "30"},
    {"compression over 32 bits", "[Picture]\r\nCompression=4294967296\r\n", "Compression",
     Kind::Integer, "30", "30"},

    {"open browser 2 is true", "[Picture]\r\nOpenBrowser=2\r\n", "OpenBrowser", Kind::Boolean, "0",
     "1"},
    {"open browser word is the default", "[Picture]\r\nOpenBrowser=yes\r\n", "OpenBrowser",
     Kind::Boolean, "1", "1"},
    {"open browser word, default false", "[Picture]\r\nOpenBrowser=yes\r\n", "OpenBrowser",
     Kind::Boolean, "0", "0"},
    {"open browser 0 is false", "[Picture]\r\nOpenBrowser=0\r\n", "OpenBrowser", Kind::Boolean, "1",
     "0"},
    {"use proxy as the defaults write it", "[Picture]\r\nUseProxy=\r\n", "UseProxy", Kind::Boolean,
     "0", "0"},
    {"use proxy 1", "[Picture]\r\nUseProxy=1\r\n", "UseProxy", Kind::Boolean, "0", "1"},
};

class IniRead : public testing::TestWithParam<ReadCase> {};

// Writes the row's bytes with TempFolder, past the code under test, and reads the key back through
// a TIniFile. A fault in writing settings therefore cannot hide one in reading them.
TEST_P(IniRead, FollowsTheValueRules) {
  const ReadCase& c = GetParam();
  TempFolder dir;
  std::string path = dir.File("parvenza.ini");
  // 3000 letters against a limit of 2047: the last 953 must be missing from the result.
  std::string file =
      c.file ? c.file : "[Picture]\r\nBrowserName=" + std::string(3000, 'a') + "\r\n";
  TempFolder::Write(path, file);
  TIniFile ini(path);
  std::string got;
  switch (c.kind) {
    case Kind::Text:
      got = ini.ReadString("Picture", c.key, c.def);
      break;
    case Kind::Integer:
      got = std::to_string(ini.ReadInteger("Picture", c.key, std::stoi(c.def)));
      break;
    case Kind::Boolean:
      got = ini.ReadBool("Picture", c.key, std::string(c.def) == "1") ? "1" : "0";
      break;
  }
  EXPECT_EQ(got, c.expected);
}

// gtest stops the run when two rows get the same name, so row names must still differ once their
// punctuation has become underscores. "compression 0x1E" and "compression $1E" do, as
// "compression_0x1E" and "compression__1E".
INSTANTIATE_TEST_SUITE_P(Table, IniRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           // gtest accepts only letters, digits and underscores in the name of a
                           // parameterized test.
                           std::string n;
                           // The cast in the loop matters for bytes above 127: a negative char
                           // passed to isalnum is undefined behaviour.
                           for (const char* p = info.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// A plain TEST may share the name IniRead with the fixture, because the table's rows are
// registered under "Table/IniRead".
TEST(IniRead, MissingFileGivesEveryDefault) {
  TempFolder dir;
  // Nothing creates none.ini, and the folder is new, so the reads meet a file that does not exist.
  // Each default differs from an empty, zero or false result.
  TIniFile ini(dir.File("none.ini"));
  EXPECT_EQ(ini.ReadString("Proxy", "IP", "x"), "x");
  EXPECT_EQ(ini.ReadInteger("Picture", "Compression", 30), 30);
  EXPECT_TRUE(ini.ReadBool("Picture", "OpenBrowser", true));
}

// One row of the write table. Both before and after hold the complete file, so a lost line, a
// changed line end or a moved section fails the row as surely as a wrong value does.
struct WriteCase {
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// A key keeps the spelling the file already has: writing "Type" over "type=JPG" leaves "type=PNG".
// A new key goes after the last line of its own section, so Compression lands before [Proxy] and
// not at the end of the file. Comments and lines without an equals sign must survive untouched.
const WriteCase kWriteCases[] = {
    {"replaced where it stands", "[Picture]\r\nA=1\r\nType=JPG\r\nB=2\r\n[Proxy]\r\nIP=h\r\n",
     "Picture", "Type", "PNG", "[Picture]\r\nA=1\r\nType=PNG\r\nB=2\r\n[Proxy]\r\nIP=h\r\n"},
    {"name matched without case", "[picture]\r\ntype=JPG\r\n", "Picture", "Type", "PNG",
     "[picture]\r\ntype=PNG\r\n"},
    {"missing key added at the end of its section", "[Picture]\r\nType=JPG\r\n[Proxy]\r\nIP=h\r\n",
     "Picture", "Compression", "30",
     "[Picture]\r\nType=JPG\r\nCompression=30\r\n[Proxy]\r\nIP=h\r\n"},
    {"missing section added at the end", "[Picture]\r\nType=JPG\r\n", "Proxy", "IP", "h",
     "[Picture]\r\nType=JPG\r\n[Proxy]\r\nIP=h\r\n"},
    {"unknown lines kept", "; note\r\n[Picture]\r\njunk line\r\nType=JPG\r\n[Other]\r\nX=1\r\n",
     "Picture", "Type", "PNG",
     "; note\r\n[Picture]\r\njunk line\r\nType=PNG\r\n[Other]\r\nX=1\r\n"},
    {"empty value written as empty", "[Proxy]\r\nIP=h\r\n", "Proxy", "IP", "",
     "[Proxy]\r\nIP=\r\n"},
};

class IniWrite : public testing::TestWithParam<WriteCase> {};

// Compares raw bytes instead of reading through ini again, since a reader would not show damage to
// the neighbouring lines.
TEST_P(IniWrite, ChangesOnlyItsLine) {
  const WriteCase& c = GetParam();
  TempFolder dir;
  std::string path = dir.File("parvenza.ini");
  TempFolder::Write(path, c.before);
  TIniFile ini(path);
  ini.WriteString(c.section, c.key, c.value);
  EXPECT_EQ(TempFolder::Read(path), c.after);
}

// Rows are named by the same rule as in the read table, so these names too must stay distinct
// after the replacement.
INSTANTIATE_TEST_SUITE_P(Table, IniWrite, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// Starts without a file, so the first write also has to create it along with its section. SaveFile
// then joins the existing [Picture], while UseProxy opens a new section after it.
TEST(IniWrite, IntegersAndBooleansAsText) {
  TempFolder dir;
  std::string path = dir.File("parvenza.ini");
  TIniFile ini(path);
  ini.WriteInteger("Picture", "Compression", -7);
  ini.WriteBool("Picture", "SaveFile", true);
  ini.WriteBool("Proxy", "UseProxy", false);
  EXPECT_EQ(TempFolder::Read(path),
            "[Picture]\r\nCompression=-7\r\nSaveFile=1\r\n[Proxy]\r\nUseProxy=0\r\n");
}

// TIniFile takes and returns UTF-8 while the file holds the system code page. The u with two dots,
// for example, is the two bytes C3 BC in the program and the single byte FC in a file under code
// page 1252.
TEST(IniWrite, FileStaysInTheSystemCodePage) {
  TempFolder dir;
  std::string path = dir.File("parvenza.ini");
  // A text the system code page can hold: Cyrillic under 1251, Latin-1 otherwise.
  std::string value = GetACP() == 1251 ? "Пользователь" : "M\xC3\xBCller";
  TIniFile ini(path);
  ini.WriteString("Proxy", "Login", value);
  // The byte check is needed beside the read below: a file wrongly left in UTF-8 could still come
  // back unchanged if the reader made the same mistake.
  EXPECT_EQ(TempFolder::Read(path), "[Proxy]\r\nLogin=" + Utf8ToAnsi(value) + "\r\n");
  EXPECT_EQ(ini.ReadString("Proxy", "Login", ""), value);
}

// With no file to begin with, each key is appended to its section, so the order in the file is the
// order in which WriteSettingsDefaults writes. Values left empty, such as UseProxy, are read later
// as whatever default the caller passes.
TEST(IniWrite, DefaultsInTheirOrder) {
  TempFolder dir;
  std::string path = dir.File("parvenza.ini");
  TIniFile ini(path);
  WriteSettingsDefaults(ini);
  EXPECT_EQ(
      TempFolder::Read(path),
      "[Picture]\r\nType=JPG\r\nCompression=30\r\nSaveFile=\r\nSaveToDir=\r\nOpenBrowser=1\r\n"
      "BrowserName=\r\n[Proxy]\r\nUseProxy=\r\nIP=\r\nPort=\r\nLogin=\r\nPassword=\r\n");
}

// Places where a write cannot land: the error names the full path. (A file
// the system refuses to change is the end-to-end tests' part: under Wine run
// as root the read-only attribute does not stop a write.)
TEST(IniWrite, FailureNamesTheFullPath) {
  TempFolder dir;
  std::string folderAsFile = dir.File("parvenza.ini");
  // A folder that bears the settings file's name makes the second failing path: the name exists,
  // but cannot be opened as a file to write.
  CreateDirectoryW(Utf8ToWide(folderAsFile).c_str(), nullptr);

  // The first path fails because its parent folder does not exist, the second because a folder is
  // in the way. SCOPED_TRACE tells which of the two a failure belongs to.
  for (const std::string& path : {dir.File("missing\\parvenza.ini"), folderAsFile}) {
    SCOPED_TRACE(path);
    TIniFile ini(path);
    try {
      ini.WriteString("Proxy", "IP", "new");
      // Reached only when WriteString returns normally; without this line a write that failed
      // silently would pass the test.
      ADD_FAILURE() << "no error";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
  // The destructor of dir deletes files but no subfolders, and Windows does not remove a folder
  // that still has something in it. This one must therefore go before dir leaves scope.
  RemoveDirectoryW(Utf8ToWide(folderAsFile).c_str());
}

}  // namespace
