#pragma once
// The system's own text for an error code, as the messages shown to the user
// quote it.
#include <windows.h>

#include <string>

// The text for a GetLastError / Win32 code, without the trailing line break,
// blanks and full stop; empty when the system has no text for it.
std::string SystemErrorText(DWORD code);

// The same for a failed COM call, or "OLE error 8XXXXXXX" when the system has
// no text for it: the message EOleSysError carries.
std::string OleErrorText(HRESULT hr);
