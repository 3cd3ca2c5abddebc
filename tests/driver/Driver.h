#pragma once
// Shared pieces of the test driver: argument access, UTF-8 output, a tiny
// JSON writer and the exit codes every command uses.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Handle.h"  // winsock2.h, then windows.h

enum ExitCode { kOk = 0, kNotFound = 1, kUsage = 2, kFailed = 3 };

// Positional arguments and --options of one command. Options listed in
// `flags` take no value; every other --name takes the next argument.
class Args {
 public:
  Args(const std::vector<std::wstring>& tokens, const std::vector<std::wstring>& flags);
  size_t Count() const { return pos_.size(); }
  // Text of positional i; "u8hex:..." is decoded from hex UTF-8 bytes so that
  // any text survives the Unix command line.
  std::wstring Text(size_t i) const;
  std::wstring Opt(const std::wstring& name, const std::wstring& def = L"") const;
  bool Has(const std::wstring& name) const { return opts_.count(name) != 0; }
  long long Num(size_t i) const;  // decimal, 0x hex, or a known name (WM_*, VK_*)
  long long OptNum(const std::wstring& name, long long def) const;
  HWND Hwnd(size_t i) const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(Num(i))); }

 private:
  std::vector<std::wstring> pos_;
  std::map<std::wstring, std::wstring> opts_;
};

struct UsageError {
  std::string what;
};

std::string ToUtf8(const std::wstring& w);
std::wstring FromUtf8(const std::string& s);
long long ParseNumber(const std::wstring& text);  // throws UsageError
UINT KeyCode(const std::wstring& name);           // VK by name or single character

void Out(const std::string& utf8);  // raw bytes to stdout
void OutLine(const std::string& utf8);
void Err(const std::string& utf8);

// Minimal JSON building: values are appended as text.
std::string JsonString(const std::wstring& w);
std::string JsonRect(const RECT& r);
unsigned long long HwndNum(HWND h);

// Polls `test` every 50 ms until it returns true or timeoutMs passes.
template <typename F>
bool WaitFor(DWORD timeoutMs, F test) {
  DWORD start = GetTickCount();
  for (;;) {
    if (test()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(50);
  }
}

// Command entry points (one file each group).
int CmdFind(const Args& a, bool waitVisible);
int CmdWaitGone(const Args& a);
int CmdWindowList(const Args& a);
int CmdTexts(const Args& a);
int CmdClick(const Args& a);
int CmdSetText(const Args& a);
int CmdCheck(const Args& a);
int CmdClose(const Args& a);
int CmdPost(const Args& a, bool send);
int CmdTrayMsg(const Args& a);
int CmdFocus(const Args& a);
int CmdForeground(const Args& a);

int CmdKey(const Args& a);
int CmdType(const Args& a);
int CmdMove(const Args& a);
int CmdMouseClick(const Args& a, bool right);
int CmdDrag(const Args& a);
int CmdInput(const Args& a);

int CmdClipboard(const Args& a);
int CmdSetClipboard(const Args& a);
int CmdAddRoot(const Args& a);
int CmdRoots(const Args& a);
int CmdProcs(const Args& a);
int CmdWaitExit(const Args& a);
int CmdTerminate(const Args& a);
int CmdStartConsole(const Args& a);

int CmdPattern(const Args& a);
int CmdScreenPixel(const Args& a);
int CmdScreenInfo(const Args& a);
int CmdProbeMsgBox(const Args& a);
int CmdProbeTray(const Args& a);
int CmdProbeForm(const Args& a);

// Helpers shared between groups.
std::wstring WindowText(HWND h, UINT timeoutMs = 2000);
std::wstring ClassOf(HWND h);
bool ForegroundRoot(HWND h, DWORD timeoutMs);
