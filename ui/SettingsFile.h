#pragma once
// parvenza.ini beside the executable: its path and the defaults that either
// program writes when the file is missing.
#include <string>

#include "ui/IniFiles.h"

// The executable's folder, a backslash and "parvenza.ini".
std::string SettingsFileName();
// A file (not a folder) exists at the path.
bool SettingsFileExists(const std::string& path);
// The eleven defaults, both sections, in the file's documented order. Throws
// EIniFileException at the first write that fails.
void WriteSettingsDefaults(TIniFile& ini);
