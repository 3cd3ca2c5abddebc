// Finding windows, reading their controls and pressing them.
#include "Driver.h"
// Needs windows.h first.
#include <commctrl.h>

namespace {

// Finds windows of other programs by class, title, process or parent, describes them as JSON, and
// acts on them with messages or real mouse input. The searching commands print window numbers,
// which later commands take as their first argument; CheckHwnd turns away a number whose window no
// longer exists. Enumeration goes through Collect, and Filter or FindButton narrows the result.
// Messages that need an answer are sent with a time limit, so a hung window cannot block the
// driver for good. Nothing is remembered between commands.
constexpr UINT kMsgTimeout = 2000;

// Gives a caption as the user sees it: an ampersand is dropped and the character after it copied
// untested. "&Save && close" becomes "Save & close", and a single ampersand at the very end stays.
std::wstring StripAmp(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&' && i + 1 < s.size()) ++i;  // "&&" keeps one '&'
    out += s[i];
  }
  return out;
}

// Conditions for one window, all of which must hold; pid 0 means any process. Class names are
// compared without regard to case, titles exactly. The title comes last because reading it sends
// messages that can take up to 500 ms each on a window that does not answer.
struct Filter {
  std::wstring cls, title;
  bool anyClass = true, anyTitle = true, contains = false, visible = false;
  DWORD pid = 0;

  bool Match(HWND h) const {
    if (visible && !IsWindowVisible(h)) return false;
    if (pid) {
      DWORD p = 0;
      GetWindowThreadProcessId(h, &p);
      if (p != pid) return false;
    }
    if (!anyClass && _wcsicmp(ClassOf(h).c_str(), cls.c_str()) != 0) return false;
    if (!anyTitle) {
      std::wstring t = WindowText(h, 500);
      if (contains ? t.find(title) == std::wstring::npos : t != title) return false;
    }
    return true;
  }
};

// The parameter carries the address of the caller's vector, which is filled before the enumeration
// call returns. Returning FALSE would stop the enumeration early.
BOOL CALLBACK Collect(HWND h, LPARAM p) {
  reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
  return TRUE;
}

std::vector<HWND> TopLevel() {
  std::vector<HWND> v;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&v));
  return v;
}

// EnumChildWindows also goes down into the children's children, so controls inside a nested panel
// or dialog page are in the list too.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> v;
  EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&v));
  return v;
}

// A null parent means the top-level windows, otherwise all descendants of parent. The order is
// that of the enumeration, and CmdFind relies on it when it keeps only the first.
std::vector<HWND> Matching(const Filter& f, HWND parent) {
  std::vector<HWND> out;
  for (HWND h : parent ? Children(parent) : TopLevel())
    if (f.Match(h)) out.push_back(h);
  return out;
}

DWORD PidOf(HWND h) {
  DWORD p = 0;
  GetWindowThreadProcessId(h, &p);
  return p;
}

bool IsButtonWithCheck(HWND h) {
  if (_wcsicmp(ClassOf(h).c_str(), L"Button") != 0) return false;
  // The button type is a number in the low style bits, not a set of flags, so it has to be masked
  // out and compared as a whole.
  LONG type = GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
         type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE;
}

// Returns the window's answer, or 0 if none came within kMsgTimeout. As 0 can also be a real
// answer, callers that must tell the two apart pass ok.
LRESULT SendTimeout(HWND h, UINT msg, WPARAM w, LPARAM l, bool* ok = nullptr) {
  DWORD_PTR result = 0;
  LRESULT r = SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, kMsgTimeout, &result);
  if (ok) *ok = r != 0;
  return static_cast<LRESULT>(result);
}

// Builds one JSON object. Child windows get their parent, control id and control values; top-level
// windows get process, thread and owner. CmdTexts depends on the closing brace being the last
// character.
std::string WindowJson(HWND h, bool child) {
  RECT r{};
  GetWindowRect(h, &r);
  LONG style = GetWindowLongW(h, GWL_STYLE);
  LONG exStyle = GetWindowLongW(h, GWL_EXSTYLE);
  std::wstring cls = ClassOf(h);
  std::string j = "{\"hwnd\":" + std::to_string(HwndNum(h));
  j += ",\"class\":" + JsonString(cls);
  j += ",\"text\":" + JsonString(child ? WindowText(h) : WindowText(h, 500));
  if (child) {
    j += ",\"parent\":" + std::to_string(HwndNum(GetParent(h)));
    j += ",\"id\":" + std::to_string(GetDlgCtrlID(h));
  } else {
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(h, &pid);
    j += ",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid);
    j += ",\"owner\":" + std::to_string(HwndNum(GetWindow(h, GW_OWNER)));
    j += std::string(",\"topmost\":") + ((exStyle & WS_EX_TOPMOST) ? "true" : "false");
    j += std::string(",\"layered\":") + ((exStyle & WS_EX_LAYERED) ? "true" : "false");
  }
  j += std::string(",\"visible\":") + (IsWindowVisible(h) ? "true" : "false");
  j += std::string(",\"enabled\":") + (IsWindowEnabled(h) ? "true" : "false");
  // LONG is signed, and a popup window has the top bit set: 0x80000000 would print as -2147483648
  // without the cast, and prints as 2147483648 with it.
  j += ",\"style\":" + std::to_string(static_cast<unsigned long>(style));
  j += ",\"exstyle\":" + std::to_string(static_cast<unsigned long>(exStyle));
  j += ",\"rect\":" + JsonRect(r);
  if (child) {
    if (IsButtonWithCheck(h))
      j += ",\"checked\":" + std::to_string(SendTimeout(h, BM_GETCHECK, 0, 0));
    else
      j += ",\"checked\":null";
    if (_wcsicmp(cls.c_str(), TRACKBAR_CLASSW) == 0) {
      // These messages carry plain numbers and no pointers, so they work across process borders.
      j += ",\"pos\":" + std::to_string(SendTimeout(h, TBM_GETPOS, 0, 0));
      j += ",\"min\":" + std::to_string(SendTimeout(h, TBM_GETRANGEMIN, 0, 0));
      j += ",\"max\":" + std::to_string(SendTimeout(h, TBM_GETRANGEMAX, 0, 0));
    } else if (_wcsicmp(cls.c_str(), PROGRESS_CLASSW) == 0) {
      j += ",\"pos\":" + std::to_string(SendTimeout(h, PBM_GETPOS, 0, 0));
      // PBM_GETRANGE returns one limit per call: the low one for TRUE, the high one for FALSE. The
      // optional structure pointer stays null, as an address in this process would mean nothing in
      // the other.
      j += ",\"min\":" + std::to_string(SendTimeout(h, PBM_GETRANGE, TRUE, 0));
      j += ",\"max\":" + std::to_string(SendTimeout(h, PBM_GETRANGE, FALSE, 0));
    } else if (_wcsicmp(cls.c_str(), L"Edit") == 0) {
      j += std::string(",\"readonly\":") + ((style & ES_READONLY) ? "true" : "false");
      j += std::string(",\"password\":") + ((style & ES_PASSWORD) ? "true" : "false");
    }
  }
  return j + "}";
}

// With a parent only its descendants are searched and pid is not looked at; without one, the
// visible top-level windows of pid, or of all processes if pid is 0. The first visible match wins.
// The caption may be given with or without the access key mark: "Save" finds "&Save". Case
// matters.
HWND FindButton(const std::wstring& caption, HWND parent, DWORD pid) {
  std::vector<HWND> scope;
  if (parent) {
    scope.push_back(parent);
  } else {
    for (HWND t : TopLevel())
      if ((!pid || PidOf(t) == pid) && IsWindowVisible(t)) scope.push_back(t);
  }
  std::wstring want = StripAmp(caption);
  for (HWND top : scope)
    for (HWND c : Children(top))
      if (_wcsicmp(ClassOf(c).c_str(), L"Button") == 0 && IsWindowVisible(c) &&
          (WindowText(c) == caption || StripAmp(WindowText(c)) == want))
        return c;
  return nullptr;
}

HWND Root(HWND h) {
  HWND r = GetAncestor(h, GA_ROOT);
  // GetAncestor gives null for a handle that is no longer valid; the handle itself is then used.
  return r ? r : h;
}

// Real input goes to whatever lies on top at that point, so the window has to be in front first.
// For a rectangle from 100,40 to 180,64 the click lands at 140,52.
void MouseClickCenter(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  SetCursorPos(x, y);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  // Press and release are sent apart, 30 ms from each other, so the button is held for a moment as
  // with a hand.
  SendInput(1, &in[0], sizeof(INPUT));
  Sleep(30);
  SendInput(1, &in[1], sizeof(INPUT));
}

// Prints the error itself, so callers only have to return kNotFound.
bool CheckHwnd(HWND h) {
  if (!IsWindow(h)) {
    Err("no such window: " + std::to_string(HwndNum(h)));
    return false;
  }
  return true;
}

}  // namespace

std::wstring ClassOf(HWND h) {
  // Window class names have at most 256 characters. The zeroed buffer gives an empty string if the
  // call fails.
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  return buf;
}

// Asks the window itself, because GetWindowTextW does not fetch the text of a control in another
// process. The time limit applies to each of the two messages, so a slow window can take twice as
// long.
std::wstring WindowText(HWND h, UINT timeoutMs) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &len)) {
    wchar_t buf[1024] = {};  // hung window: the caption the system keeps
    InternalGetWindowText(h, buf, 1024);
    return buf;
  }
  // One more than the length, for the terminator that WM_GETTEXT writes and counts in its size
  // argument.
  std::wstring text(len + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, timeoutMs, &got);
  // The answer excludes the terminator. The text can change between the two messages, so the
  // smaller count is used; if the second message gets no answer, got is 0 and the result is empty.
  text.resize(got <= len ? got : len);
  return text;
}

// Windows may refuse SetForegroundWindow, so the request is repeated until the root window is
// really in front or the time is up. Any control can be passed, as its top-level window is what
// counts.
bool ForegroundRoot(HWND h, DWORD timeoutMs) {
  HWND root = Root(h);
  return WaitFor(timeoutMs, [&] {
    if (GetForegroundWindow() == root) return true;
    SetForegroundWindow(root);
    return GetForegroundWindow() == root;
  });
}

int CmdFind(const Args& a, bool waitVisible) {
  Filter f;
  f.cls = a.Text(0);
  f.title = a.Text(1);
  // A single dash stands for any class or any title. An empty argument is not a wildcard: without
  // --contains it matches only windows with an empty title.
  f.anyClass = f.cls == L"-";
  f.anyTitle = f.title == L"-";
  f.contains = a.Has(L"--contains");
  f.visible = waitVisible || a.Has(L"--visible");
  f.pid = static_cast<DWORD>(a.OptNum(L"--pid", 0));
  HWND parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(a.OptNum(L"--parent", 0)));
  // A search for a visible window waits 10 seconds by default, a plain one has no waiting time
  // unless --timeout gives it.
  DWORD timeout = static_cast<DWORD>(a.OptNum(L"--timeout", waitVisible ? 10000 : 0));
  std::vector<HWND> found;
  WaitFor(timeout, [&] {
    found = Matching(f, parent);
    return !found.empty();
  });
  if (found.empty()) {
    Err("no window matches");
    return kNotFound;
  }
  // At least one window was found, so begin() + 1 is a valid position even for a single entry.
  if (!a.Has(L"--all")) found.erase(found.begin() + 1, found.end());
  for (HWND h : found) OutLine(std::to_string(HwndNum(h)));
  return kOk;
}

int CmdWaitGone(const Args& a) {
  HWND h = a.Hwnd(0);
  DWORD timeout = static_cast<DWORD>(a.OptNum(L"--timeout", 10000));
  // A hidden window counts as gone, and so does a handle that is already invalid. That is why
  // CheckHwnd is not called first.
  if (!WaitFor(timeout, [&] { return !IsWindow(h) || !IsWindowVisible(h); })) {
    Err("window still shown");
    return kNotFound;
  }
  OutLine(IsWindow(h) ? "hidden" : "gone");
  return kOk;
}

int CmdWindowList(const Args& a) {
  DWORD pid = static_cast<DWORD>(a.OptNum(L"--pid", 0));
  std::string j = "[";
  for (HWND h : TopLevel()) {
    // Filtered before WindowJson, which sends messages and could wait on windows nobody asked
    // about.
    if (pid && PidOf(h) != pid) continue;
    if (a.Has(L"--visible") && !IsWindowVisible(h)) continue;
    if (j.size() > 1) j += ",\n";
    j += WindowJson(h, false);
  }
  OutLine(j + "]");
  return kOk;
}

int CmdTexts(const Args& a) {
  HWND h = a.Hwnd(0);
  if (!CheckHwnd(h)) return kNotFound;
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  // Reads the focus of the thread that owns the window, which GetFocus cannot do for another
  // process. If the call fails, the zeroed structure reports 0 for both.
  GetGUIThreadInfo(GetWindowThreadProcessId(h, nullptr), &gui);
  std::string j = WindowJson(h, false);
  // Takes off the closing brace so that focus, active and children become members of the same
  // object; the last line puts it back.
  j.pop_back();
  j += ",\"focus\":" + std::to_string(HwndNum(gui.hwndFocus));
  j += ",\"active\":" + std::to_string(HwndNum(gui.hwndActive));
  j += ",\"children\":[";
  bool first = true;
  for (HWND c : Children(h)) {
    j += (first ? "\n" : ",\n") + WindowJson(c, true);
    first = false;
  }
  OutLine(j + "]}");
  return kOk;
}

int CmdClick(const Args& a) {
  HWND h = nullptr;
  if (a.Has(L"--text")) {
    HWND parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(a.OptNum(L"--parent", 0)));
    DWORD pid = static_cast<DWORD>(a.OptNum(L"--pid", 0));
    DWORD timeout = static_cast<DWORD>(a.OptNum(L"--timeout", 5000));
    std::wstring caption = a.Opt(L"--text");
    // The search is repeated because the button may not exist yet. The lambda stores its find in
    // h, which stays null if the time runs out.
    WaitFor(timeout, [&] { return (h = FindButton(caption, parent, pid)) != nullptr; });
    if (!h) {
      Err("no visible button " + ToUtf8(caption));
      return kNotFound;
    }
  } else {
    h = a.Hwnd(0);
    if (!CheckHwnd(h)) return kNotFound;
  }
  // The wait above is for a visible button, not an enabled one, so a disabled match fails here at
  // once.
  if (!IsWindowEnabled(h)) {
    Err("button is disabled");
    return kFailed;
  }
  if (a.Has(L"--mouse")) {
    ForegroundRoot(h, 2000);
    MouseClickCenter(h);
  } else if (a.Has(L"--send")) {
    // Returns after the click handler is done, or after kMsgTimeout at the latest.
    SendTimeout(h, BM_CLICK, 0, 0);
  } else {
    // Posted: a click that opens a modal window must not block the driver.
    PostMessageW(h, BM_CLICK, 0, 0);
  }
  OutLine(std::to_string(HwndNum(h)));
  return kOk;
}

int CmdSetText(const Args& a) {
  HWND h = a.Hwnd(0);
  if (!CheckHwnd(h)) return kNotFound;
  std::wstring text = a.Text(1);
  bool ok = false;
  // Sent, not posted: the system copies the text into the other process only for a sent message,
  // and the string must live until it is handled. ok says that the window answered, not what it
  // answered.
  SendTimeout(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), &ok);
  if (!ok) return kFailed;
  OutLine("ok");
  return kOk;
}

int CmdCheck(const Args& a) {
  HWND h = a.Hwnd(0);
  if (!CheckHwnd(h)) return kNotFound;
  LRESULT want = a.Num(1) ? BST_CHECKED : BST_UNCHECKED;
  DWORD timeout = static_cast<DWORD>(a.OptNum(L"--timeout", 5000));
  // A click toggles, so it is made only when the state differs. Asking twice for the same state
  // leaves the box alone.
  if (SendTimeout(h, BM_GETCHECK, 0, 0) != want) {
    if (!IsWindowEnabled(h)) {
      Err("check box is disabled");
      return kFailed;
    }
    PostMessageW(h, BM_CLICK, 0, 0);  // as a user would: the click handler runs
  }
  // The click was only posted, so the new state is polled until the handler has run.
  if (!WaitFor(timeout, [&] { return SendTimeout(h, BM_GETCHECK, 0, 0) == want; })) {
    Err("state did not change");
    return kFailed;
  }
  OutLine(std::to_string(want));
  return kOk;
}

int CmdClose(const Args& a) {
  HWND h = a.Hwnd(0);
  if (!CheckHwnd(h)) return kNotFound;
  // The window may ask the user or refuse, so "ok" means only that the request was queued.
  // CmdWaitGone shows whether it went.
  PostMessageW(h, WM_CLOSE, 0, 0);
  OutLine("ok");
  return kOk;
}

int CmdPost(const Args& a, bool send) {
  HWND h = a.Hwnd(0);
  if (!CheckHwnd(h)) return kNotFound;
  UINT msg = static_cast<UINT>(a.Num(1));
  WPARAM w = static_cast<WPARAM>(a.Num(2));
  LPARAM l = static_cast<LPARAM>(a.Num(3));
  if (!send) {
    if (!PostMessageW(h, msg, w, l)) return kFailed;
    OutLine("ok");
    return kOk;
  }
  DWORD_PTR result = 0;
  UINT timeout = static_cast<UINT>(a.OptNum(L"--timeout", 5000));
  if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, timeout, &result)) {
    Err("no answer in time");
    return kNotFound;
  }
  // Cast back to the signed type, so an answer of -1 prints as -1 and not as a huge number.
  OutLine(std::to_string(static_cast<long long>(static_cast<LRESULT>(result))));
  return kOk;
}

int CmdTrayMsg(const Args& a) {
  HWND h = a.Hwnd(0);
  if (!CheckHwnd(h)) return kNotFound;
  UINT msg = static_cast<UINT>(a.Num(1));
  UINT id = static_cast<UINT>(a.Num(2));
  UINT event = static_cast<UINT>(a.Num(3));
  // Only the version 4 form uses the position. There the low word of the last parameter is the
  // event and the high word the icon id: event 0x0202 with id 1 gives 0x00010202.
  POINT pt{};
  GetCursorPos(&pt);
  // The shell's two forms: the old one (id, mouse message) and version 4
  // (cursor position, mouse message + id).
  BOOL ok = a.Has(L"--v4") ? PostMessageW(h, msg, MAKEWPARAM(pt.x, pt.y), MAKELPARAM(event, id))
                           : PostMessageW(h, msg, id, event);
  if (!ok) return kFailed;
  OutLine("ok");
  return kOk;
}

int CmdFocus(const Args& a) {
  HWND h = a.Hwnd(0);
  if (!CheckHwnd(h)) return kNotFound;
  if (!ForegroundRoot(h, static_cast<DWORD>(a.OptNum(L"--timeout", 3000)))) {
    Err("could not bring the window to the foreground");
    return kFailed;
  }
  OutLine(std::to_string(HwndNum(GetForegroundWindow())));
  return kOk;
}

int CmdForeground(const Args&) {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  // Thread 0 means the foreground thread, whichever process it belongs to.
  GetGUIThreadInfo(0, &gui);
  // Can be null while the activation changes; the text is then empty and the number comes from a
  // null handle.
  HWND fg = GetForegroundWindow();
  OutLine("{\"foreground\":" + std::to_string(HwndNum(fg)) +
          ",\"focus\":" + std::to_string(HwndNum(gui.hwndFocus)) +
          ",\"text\":" + JsonString(fg ? WindowText(fg, 500) : L"") + "}");
  return kOk;
}
