// pvdriver: drives and inspects Windows programs from outside, for the
// end-to-end tests. Every command prints its result on stdout in UTF-8 and
// exits 0 (done), 1 (not found / timed out), 2 (bad usage) or 3 (failed).
#include "Driver.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <functional>

namespace {

struct NamedValue {
  const wchar_t* name;
  long long value;
};

// Only ParseNumber reads this table, scanning from the top and ignoring case. It maps names to
// numbers and is not used in reverse, so entries may share a value: NIN_SELECT and WM_USER are the
// same number.
const NamedValue kNames[] = {
    {L"WM_NULL", WM_NULL},
    {L"WM_CLOSE", WM_CLOSE},
    {L"WM_QUIT", WM_QUIT},
    {L"WM_COMMAND", WM_COMMAND},
    {L"WM_SYSCOMMAND", WM_SYSCOMMAND},
    {L"WM_KEYDOWN", WM_KEYDOWN},
    {L"WM_KEYUP", WM_KEYUP},
    {L"WM_CHAR", WM_CHAR},
    {L"WM_MOUSEMOVE", WM_MOUSEMOVE},
    {L"WM_LBUTTONDOWN", WM_LBUTTONDOWN},
    {L"WM_LBUTTONUP", WM_LBUTTONUP},
    {L"WM_LBUTTONDBLCLK", WM_LBUTTONDBLCLK},
    {L"WM_RBUTTONDOWN", WM_RBUTTONDOWN},
    {L"WM_RBUTTONUP", WM_RBUTTONUP},
    {L"WM_RBUTTONDBLCLK", WM_RBUTTONDBLCLK},
    {L"WM_MBUTTONDOWN", WM_MBUTTONDOWN},
    {L"WM_MBUTTONUP", WM_MBUTTONUP},
    {L"WM_CONTEXTMENU", WM_CONTEXTMENU},
    {L"WM_USER", WM_USER},
    {L"WM_APP", WM_APP},
    {L"BM_CLICK", BM_CLICK},
    {L"BM_GETCHECK", BM_GETCHECK},
    {L"BM_SETCHECK", BM_SETCHECK},
    {L"SC_CLOSE", SC_CLOSE},
    {L"SC_MINIMIZE", SC_MINIMIZE},
    {L"SC_RESTORE", SC_RESTORE},
    {L"NIN_SELECT", WM_USER + 0},
    {L"NIN_KEYSELECT", WM_USER + 1},
    {L"NIN_BALLOONUSERCLICK", WM_USER + 5},
    {L"IDOK", IDOK},
    {L"IDCANCEL", IDCANCEL},
    {L"IDYES", IDYES},
    {L"IDNO", IDNO},
};

// Names stand here without the VK_ prefix because KeyCode strips it before the lookup; an entry
// written with the prefix would not match. Aliases such as ESC and ESCAPE simply repeat the value.
const NamedValue kKeys[] = {
    {L"RETURN", VK_RETURN},   {L"ENTER", VK_RETURN},  {L"ESCAPE", VK_ESCAPE},
    {L"ESC", VK_ESCAPE},      {L"TAB", VK_TAB},       {L"SPACE", VK_SPACE},
    {L"BACK", VK_BACK},       {L"DELETE", VK_DELETE}, {L"INSERT", VK_INSERT},
    {L"HOME", VK_HOME},       {L"END", VK_END},       {L"LEFT", VK_LEFT},
    {L"RIGHT", VK_RIGHT},     {L"UP", VK_UP},         {L"DOWN", VK_DOWN},
    {L"PRIOR", VK_PRIOR},     {L"NEXT", VK_NEXT},     {L"SHIFT", VK_SHIFT},
    {L"CONTROL", VK_CONTROL}, {L"CTRL", VK_CONTROL},  {L"MENU", VK_MENU},
    {L"ALT", VK_MENU},        {L"APPS", VK_APPS},     {L"SNAPSHOT", VK_SNAPSHOT},
};

bool SameName(const std::wstring& a, const wchar_t* b) {
  return _wcsicmp(a.c_str(), b) == 0;
}

// The prefix is matched without regard to case and removed once, so "vk_tab" becomes "tab". Text
// without the prefix comes back unchanged.
std::wstring Strip(std::wstring s, const wchar_t* prefix) {
  size_t n = wcslen(prefix);
  return (s.size() >= n && _wcsnicmp(s.c_str(), prefix, n) == 0) ? s.substr(n) : s;
}

}  // namespace

// The first API call only measures and the second fills the buffer. Passing the length explicitly
// keeps the terminator out of the count and lets embedded null characters through. Empty input
// returns early because the API treats a length of zero as an error.
std::string ToUtf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring FromUtf8(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The forms are tried in a fixed order: registered message, name with offset, plain name, then
// number. WM_APP+1 splits at the plus and gives 0x8000 + 1 = 32769. Base 0 in wcstoll accepts 0x
// hex, and also reads a leading zero as octal, so "010" is 8.
long long ParseNumber(const std::wstring& text) {
  // This test comes before the offset split because a registered message name may itself contain +
  // or -. The whole remainder is the name, so no offset can be added to it. Windows gives equal
  // strings the same number in every process of the session, so the result matches the one the
  // target program registered.
  if (text.size() > 4 && _wcsnicmp(text.c_str(), L"reg:", 4) == 0)
    return RegisterWindowMessageW(text.c_str() + 4);
  // NAME+N and NAME-N for offsets such as WM_APP+1.
  size_t op = text.find_first_of(L"+-", 1);
  // The search for the operator starts at index 1, so the sign of "-5" is not taken for one. Text
  // that starts with a digit is not split either: "5+3" reaches wcstoll whole and is rejected at
  // the plus. Both halves are parsed by recursion, so an empty half throws as well.
  if (op != std::wstring::npos && !iswdigit(text[0])) {
    long long base = ParseNumber(text.substr(0, op));
    long long off = ParseNumber(text.substr(op + 1));
    return text[op] == L'+' ? base + off : base - off;
  }
  for (const auto& n : kNames)
    if (SameName(text, n.name)) return n.value;
  wchar_t* end = nullptr;
  long long v = wcstoll(text.c_str(), &end, 0);
  // Empty text needs its own test: wcstoll consumes nothing, yet end already points at the
  // terminator, so the second condition alone would accept it as 0.
  if (text.empty() || *end != L'\0') throw UsageError{"not a number: " + ToUtf8(text)};
  return v;
}

// Names win over numbers here. "5" is the digit key 0x35, not virtual key 5, while "12" has two
// characters and falls through to ParseNumber as code 12. Letters are uppercased because the
// virtual key codes of A to Z and 0 to 9 equal their ASCII characters.
UINT KeyCode(const std::wstring& raw) {
  std::wstring name = Strip(raw, L"VK_");
  for (const auto& k : kKeys)
    if (SameName(name, k.name)) return static_cast<UINT>(k.value);
  if (name.size() == 1) {
    wchar_t c = towupper(name[0]);
    if ((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return c;
  }
  // F1 to F24 have consecutive codes, so "F5" gives 0x70 + 5 - 1 = 0x74. "F25" fails the range
  // test and ends as a usage error in ParseNumber.
  if ((name[0] == L'F' || name[0] == L'f') && name.size() <= 3 && iswdigit(name[1])) {
    int n = _wtoi(name.c_str() + 1);
    if (n >= 1 && n <= 24) return VK_F1 + n - 1;
  }
  long long v = ParseNumber(raw);
  if (v <= 0 || v > 255) throw UsageError{"not a key: " + ToUtf8(raw)};
  return static_cast<UINT>(v);
}

// Options and positionals may be mixed in any order, and a repeated option keeps its last value. A
// single dash does not make an option, so negative coordinates such as -5 stay positional, as does
// a bare "--". Text that must begin with "--" can be given in the u8hex: form, since decoding
// happens only when it is read.
Args::Args(const std::vector<std::wstring>& tokens, const std::vector<std::wstring>& flags) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::wstring& t = tokens[i];
    if (t.size() > 2 && t.compare(0, 2, L"--") == 0) {
      bool isFlag = false;
      for (const auto& f : flags) isFlag = isFlag || f == t;
      if (isFlag) {
        // The stored text is only a placeholder; it makes Has() find the flag.
        opts_[t] = L"1";
      } else {
        // The following token is taken as the value whatever it looks like, even if it starts with
        // "--". Only the end of the list counts as a missing value.
        if (i + 1 >= tokens.size()) throw UsageError{"option needs a value: " + ToUtf8(t)};
        opts_[t] = tokens[++i];
      }
    } else {
      pos_.push_back(t);
    }
  }
}

// Two hex digits make one byte, so "u8hex:c3a9" becomes the bytes C3 A9 and then "é". A bare
// "u8hex:" yields empty text. The prefix is case-sensitive, and other text passes through
// untouched.
static std::wstring DecodeText(const std::wstring& t) {
  if (t.compare(0, 6, L"u8hex:") != 0) return t;
  std::string bytes;
  for (size_t i = 6; i + 1 < t.size(); i += 2)
    bytes.push_back(static_cast<char>(wcstol(t.substr(i, 2).c_str(), nullptr, 16)));
  return FromUtf8(bytes);
}

std::wstring Args::Text(size_t i) const {
  // The index counts from zero but the message counts from one: a missing Text(0) is reported as
  // argument 1.
  if (i >= pos_.size()) throw UsageError{"missing argument " + std::to_string(i + 1)};
  return DecodeText(pos_[i]);
}

std::wstring Args::Opt(const std::wstring& name, const std::wstring& def) const {
  auto it = opts_.find(name);
  return it == opts_.end() ? def : DecodeText(it->second);
}

long long Args::Num(size_t i) const {
  return ParseNumber(Text(i));
}

// The default is returned as it is. A given value goes straight to ParseNumber without the u8hex
// decoding that Num gets through Text, so names and offsets work here but the hex form does not.
long long Args::OptNum(const std::wstring& name, long long def) const {
  auto it = opts_.find(name);
  return it == opts_.end() ? def : ParseNumber(it->second);
}

// WriteFile bypasses the C runtime, so "\n" is not expanded to "\r\n" and the UTF-8 bytes arrive
// unconverted. With no usable stdout handle the text is dropped silently.
void Out(const std::string& utf8) {
  DWORD written = 0;
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h && h != INVALID_HANDLE_VALUE)
    WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void OutLine(const std::string& utf8) {
  Out(utf8 + "\n");
}

// Diagnostics go to stderr so that a caller parsing stdout sees results only.
void Err(const std::string& utf8) {
  DWORD written = 0;
  std::string line = "pvdriver: " + utf8 + "\n";
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h && h != INVALID_HANDLE_VALUE)
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string JsonString(const std::wstring& w) {
  std::string s = ToUtf8(w);
  std::string out = "\"";
  // The loop works on UTF-8 bytes and needs them unsigned: as signed char, bytes from 0x80 up
  // would be negative and pass the c < 0x20 test. Multi-byte characters are copied through byte by
  // byte.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The output is the four edges in the order left, top, right, bottom, not a width and height. A
// size above 1 means a number already follows the bracket, so a comma is due.
std::string JsonRect(const RECT& r) {
  // Built by appending: GCC 12 warns falsely on "literal" + std::string&&.
  std::string s(1, '[');
  for (LONG v : {r.left, r.top, r.right, r.bottom}) {
    if (s.size() > 1) s += ',';
    s += std::to_string(v);
  }
  return s + ']';
}

unsigned long long HwndNum(HWND h) {
  return reinterpret_cast<uintptr_t>(h);
}

namespace {

// `flags` must list each option of the command that takes no value. If click did not list --mouse,
// Args would swallow the next token, such as the HWND, as its value.
struct Command {
  const wchar_t* name;
  std::vector<std::wstring> flags;
  std::function<int(const Args&)> run;
  const char* usage;
};

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid. Lambdas bind the extra bool where two commands share one entry point, as find and
// wait-window do with CmdFind.
const std::vector<Command>& Commands() {
  static const std::vector<Command> cmds = {
      {L"find",
       {L"--all", L"--visible", L"--contains"},
       [](const Args& a) { return CmdFind(a, false); },
       "find CLASS|- TITLE|- [--pid P] [--parent HWND] [--contains] [--visible] [--all] [--timeout "
       "MS]"},
      {L"wait-window",
       {L"--all", L"--contains"},
       [](const Args& a) { return CmdFind(a, true); },
       "wait-window CLASS|- TITLE|- [--pid P] [--parent HWND] [--contains] [--timeout MS=10000]"},
      {L"wait-gone", {}, CmdWaitGone, "wait-gone HWND [--timeout MS=10000]"},
      {L"window-list", {L"--visible"}, CmdWindowList, "window-list [--pid P] [--visible]"},
      {L"texts", {}, CmdTexts, "texts HWND"},
      {L"click",
       {L"--mouse", L"--send"},
       CmdClick,
       "click HWND | click --text CAPTION [--parent HWND] [--pid P] [--timeout MS] [--mouse]"},
      {L"settext", {}, CmdSetText, "settext HWND TEXT"},
      {L"check", {}, CmdCheck, "check HWND 0|1 [--timeout MS]"},
      {L"close", {}, CmdClose, "close HWND"},
      {L"post", {}, [](const Args& a) { return CmdPost(a, false); }, "post HWND MSG WPARAM LPARAM"},
      {L"send",
       {},
       [](const Args& a) { return CmdPost(a, true); },
       "send HWND MSG WPARAM LPARAM [--timeout MS]"},
      {L"tray-msg", {L"--v4"}, CmdTrayMsg, "tray-msg HWND CALLBACKMSG ID EVENT [--v4]"},
      {L"focus", {}, CmdFocus, "focus HWND [--timeout MS]"},
      {L"foreground", {}, CmdForeground, "foreground"},
      {L"key", {L"--post"}, CmdKey, "key KEY[+KEY...] [--to HWND] [--post]"},
      {L"type", {}, CmdType, "type TEXT [--to HWND]"},
      {L"move", {}, CmdMove, "move X Y"},
      {L"lclick", {}, [](const Args& a) { return CmdMouseClick(a, false); }, "lclick X Y"},
      {L"rclick", {}, [](const Args& a) { return CmdMouseClick(a, true); }, "rclick X Y"},
      {L"drag",
       {},
       CmdDrag,
       "drag X1 Y1 X2 Y2 [--steps N=10] [--delay MS=20] [--button left|right]"},
      {L"input",
       {},
       CmdInput,
       "input TOKEN... (move:X,Y ldown lup rdown rup wait:MS key:K keydown:K keyup:K)"},
      {L"clipboard", {}, CmdClipboard, "clipboard [--timeout MS]"},
      {L"set-clipboard", {L"--empty"}, CmdSetClipboard, "set-clipboard TEXT | --empty"},
      {L"addroot", {}, CmdAddRoot, "addroot FILE.der|FILE.pem"},
      {L"roots", {L"--machine"}, CmdRoots, "roots [--machine]"},
      {L"procs", {}, CmdProcs, "procs"},
      {L"wait-exit", {}, CmdWaitExit, "wait-exit PID [--timeout MS=10000]"},
      {L"terminate", {}, CmdTerminate, "terminate PID [CODE]"},
      {L"start-console",
       {L"--hold-output"},
       CmdStartConsole,
       "start-console FOLDER PROGRAM PARAMS [--hold-output] [--timeout MS=120000]"},
      {L"pattern",
       {},
       CmdPattern,
       "pattern X Y W H [--kind coords|blocks|solid:RRGGBB] [--lifetime S=300] [--title T]"},
      {L"screen-pixel", {}, CmdScreenPixel, "screen-pixel X Y"},
      {L"screen-info", {}, CmdScreenInfo, "screen-info"},
      {L"probe-msgbox", {}, CmdProbeMsgBox, "probe-msgbox TEXT CAPTION (prints yes/no)"},
      {L"probe-tray", {}, CmdProbeTray, "probe-tray [--id N] [--lifetime S] (prints callbacks)"},
      {L"probe-form", {}, CmdProbeForm, "probe-form [--lifetime S] (prints commands)"},
  };
  return cmds;
}

int Usage() {
  std::string text = "usage: pvdriver COMMAND ARGS...\n";
  for (const auto& c : Commands()) text += std::string("  ") + c.usage + "\n";
  Err(text);
  return kUsage;
}

}  // namespace

int main() {
  int argc = 0;
  // The wide command line is parsed here because the narrow argv of main could not carry every
  // Unicode character.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return Usage();
  std::wstring name = argv[1];
  std::vector<std::wstring> tokens(argv + 2, argv + argc);
  // name and tokens hold copies by now, so the single block behind argv can be released.
  LocalFree(argv);
  for (const auto& c : Commands()) {
    if (name != c.name) continue;
    try {
      // Args is constructed inside the try, so an option without its value gets the same usage
      // line as a UsageError thrown by the command itself. Such an error can come after a command
      // has already done part of its work.
      return c.run(Args(tokens, c.flags));
    } catch (const UsageError& e) {
      Err(e.what);
      Err(std::string("usage: pvdriver ") + c.usage);
      return kUsage;
    }
  }
  Err("unknown command: " + ToUtf8(name));
  return Usage();
}
