/*
 * Locates the settings file, tests for it and fills it with defaults; the functions do not call
 * each other, so the caller joins them.
 */
#include "ui/SettingsFile.h"

#include "core/Handle.h"  // winsock2 before windows.h

#include "core/TamselUtils.h"
#include "core/Text.h"

std::string SettingsFileName() {
  std::string path = GetModulePath();
  size_t slash = path.rfind('\\');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  return folder + "\\parvenza.ini";
}

bool SettingsFileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  // A failed lookup for any reason, a missing path or denied access alike, counts as no file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Existing values are overwritten, and keys written before a failing write stay in the file.
void WriteSettingsDefaults(TIniFile& ini) {
  ini.WriteString("Picture", "Type", "JPG");
  ini.WriteInteger("Picture", "Compression", 30);
  ini.WriteString("Picture", "SaveFile", "");
  ini.WriteString("Picture", "SaveToDir", "");
  ini.WriteBool("Picture", "OpenBrowser", true);
  ini.WriteString("Picture", "BrowserName", "");
  ini.WriteString("Proxy", "UseProxy", "");
  ini.WriteString("Proxy", "IP", "");
  ini.WriteString("Proxy", "Port", "");
  ini.WriteString("Proxy", "Login", "");
  ini.WriteString("Proxy", "Password", "");
}
