// Real mouse and keyboard input through SendInput.
#include "Driver.h"

namespace {

void SendOne(INPUT in) {
  SendInput(1, &in, sizeof(INPUT));
}

// Absolute move in the 0..65535 space of the virtual screen (every monitor,
// also left of or above the primary one), rounded so that the system maps it
// back to exactly (x, y); checked and corrected after.
void MoveTo(int x, int y) {
  int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Subtracting the left edge makes the offset non-negative on monitors left of the primary one.
  // Rounding up matters: with left 0, width 1920 and x = 100 the result is 3414, which maps back
  // to 100, while a truncated 3413 would map to 99. The 64-bit factor keeps the product from
  // overflowing.
  in.mi.dx = static_cast<LONG>(((x - left) * 65536LL + w - 1) / w);
  in.mi.dy = static_cast<LONG>(((y - top) * 65536LL + h - 1) / h);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  SendOne(in);
  POINT pt{};
  // SendInput only queues the event, so the cursor may arrive a little later. The first check runs
  // at once, and SetCursorPos is the fallback when the position still differs after the wait.
  WaitFor(200, [&] { return GetCursorPos(&pt) && pt.x == x && pt.y == y; });
  if (pt.x != x || pt.y != y) SetCursorPos(x, y);
}

void Button(DWORD flag) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flag;
  SendOne(in);
}

void Key(UINT vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  // These keys share their scan codes with the numeric keypad. The extended flag tells the two
  // apart; without it the event would look like the keypad key.
  if (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN || vk == VK_DELETE ||
      vk == VK_INSERT || vk == VK_HOME || vk == VK_END || vk == VK_PRIOR || vk == VK_NEXT)
    in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  SendOne(in);
}

// "CTRL+SHIFT+F5" gives the three codes in that order. In "CTRL++" the second part starts on a
// plus, so the search moves one further and the part becomes "+" itself. Empty parts are skipped,
// which leaves an empty spec with no keys and makes it throw.
std::vector<UINT> Chord(const std::wstring& spec) {
  std::vector<UINT> keys;
  size_t start = 0;
  while (start <= spec.size()) {
    size_t plus = spec.find(L'+', start);
    // A lone "+" or a trailing "+" names the plus key itself.
    if (plus == start && plus != std::wstring::npos) plus = spec.find(L'+', start + 1);
    std::wstring part =
        spec.substr(start, plus == std::wstring::npos ? std::wstring::npos : plus - start);
    if (!part.empty()) keys.push_back(part == L"+" ? VK_OEM_PLUS : KeyCode(part));
    if (plus == std::wstring::npos) break;
    start = plus + 1;
  }
  if (keys.empty()) throw UsageError{"no key given"};
  return keys;
}

// Keys go down in order and come up in reverse, so modifiers listed first are held around the keys
// that follow. The i-- > 0 form lets an unsigned index count down to 0 without wrapping.
void PressChord(const std::vector<UINT>& keys) {
  for (UINT k : keys) {
    Key(k, false);
    Sleep(10);
  }
  for (size_t i = keys.size(); i-- > 0;) {
    Key(keys[i], true);
    Sleep(10);
  }
}

// Without --to the input goes to whichever window has the focus, and that counts as success.
// Callers must not send anything after false; the reason is already on stderr.
bool TargetForeground(const Args& a) {
  if (!a.Has(L"--to")) return true;
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(a.OptNum(L"--to", 0)));
  if (!IsWindow(h)) {
    Err("no such window");
    return false;
  }
  if (!ForegroundRoot(h, 3000)) {
    Err("could not bring the window to the foreground");
    return false;
  }
  return true;
}

// Each half goes through ParseNumber, so "-100,0x20" gives (-100, 32).
std::pair<int, int> ParsePoint(const std::wstring& s) {
  size_t comma = s.find(L',');
  if (comma == std::wstring::npos) throw UsageError{"point must be X,Y"};
  return {static_cast<int>(ParseNumber(s.substr(0, comma))),
          static_cast<int>(ParseNumber(s.substr(comma + 1)))};
}

}  // namespace

int CmdKey(const Args& a) {
  // The chord is parsed before anything is sent, so a bad key name leaves no key pressed.
  std::vector<UINT> keys = Chord(a.Text(0));
  if (a.Has(L"--post")) {
    // Posted straight to one window, without the foreground or real input.
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(a.OptNum(L"--to", 0)));
    // A missing --to gives handle 0, which IsWindow rejects, so this covers both an absent and a
    // stale handle.
    if (!IsWindow(h)) {
      Err("--post needs --to HWND");
      return kUsage;
    }
    for (UINT k : keys) PostMessageW(h, WM_KEYDOWN, k, 1);
    // The low word is a repeat count of 1; the top two bits say the key was down before and is now
    // being released, as in a real WM_KEYUP. Posting does not alter the key state that GetKeyState
    // reports.
    for (size_t i = keys.size(); i-- > 0;) PostMessageW(h, WM_KEYUP, keys[i], 0xC0000001);
  } else {
    if (!TargetForeground(a)) return kFailed;
    PressChord(keys);
  }
  OutLine("ok");
  return kOk;
}

int CmdType(const Args& a) {
  std::wstring text = a.Text(0);
  if (!TargetForeground(a)) return kFailed;
  for (wchar_t c : text) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    // With KEYEVENTF_UNICODE the scan code field carries a UTF-16 unit and the virtual key stays
    // 0, so the result does not depend on the keyboard layout. A character outside the basic plane
    // goes out as its two surrogates, one after the other.
    in[0].ki.wScan = in[1].ki.wScan = c;
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    Sleep(5);
  }
  OutLine("ok");
  return kOk;
}

int CmdMove(const Args& a) {
  MoveTo(static_cast<int>(a.Num(0)), static_cast<int>(a.Num(1)));
  POINT pt{};
  GetCursorPos(&pt);
  // This prints where the cursor really ended up, which can differ from the request if the point
  // lies off screen.
  OutLine(std::to_string(pt.x) + " " + std::to_string(pt.y));
  return kOk;
}

int CmdMouseClick(const Args& a, bool right) {
  MoveTo(static_cast<int>(a.Num(0)), static_cast<int>(a.Num(1)));
  Sleep(30);
  Button(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  Sleep(30);
  Button(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  OutLine("ok");
  return kOk;
}

// All arguments are read before the button goes down, so a bad number cannot leave it held. A
// --button value other than "right" means left.
int CmdDrag(const Args& a) {
  int x1 = static_cast<int>(a.Num(0)), y1 = static_cast<int>(a.Num(1));
  int x2 = static_cast<int>(a.Num(2)), y2 = static_cast<int>(a.Num(3));
  int steps = static_cast<int>(a.OptNum(L"--steps", 10));
  DWORD delay = static_cast<DWORD>(a.OptNum(L"--delay", 20));
  bool right = a.Opt(L"--button", L"left") == L"right";
  // This avoids a division by zero below and ensures at least one move, the one to the end point.
  if (steps < 1) steps = 1;
  MoveTo(x1, y1);
  Sleep(delay);
  Button(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  Sleep(delay);
  for (int i = 1; i <= steps; ++i) {
    // Each point is computed from the start, so rounding errors do not add up and the last step
    // lands exactly on the target. From 0 to 100 in 3 steps the points are 33, 66 and 100.
    MoveTo(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
    Sleep(delay);
  }
  Button(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  Sleep(delay);
  OutLine("ok");
  return kOk;
}

// Tokens are carried out as they are read, so those before an unknown one have already taken
// effect when it throws. Buttons and keys are not released at the end; the caller must pair ldown
// with lup and keydown with keyup.
int CmdInput(const Args& a) {
  if (a.Count() == 0) throw UsageError{"no input tokens"};
  for (size_t i = 0; i < a.Count(); ++i) {
    std::wstring t = a.Text(i);
    size_t colon = t.find(L':');
    // Only the first colon splits the token. Without one, npos makes op the whole token and arg
    // stays empty, as for "ldown".
    std::wstring op = t.substr(0, colon);
    std::wstring arg = colon == std::wstring::npos ? L"" : t.substr(colon + 1);
    if (op == L"move") {
      auto [x, y] = ParsePoint(arg);
      MoveTo(x, y);
    } else if (op == L"ldown") {
      Button(MOUSEEVENTF_LEFTDOWN);
    } else if (op == L"lup") {
      Button(MOUSEEVENTF_LEFTUP);
    } else if (op == L"rdown") {
      Button(MOUSEEVENTF_RIGHTDOWN);
    } else if (op == L"rup") {
      Button(MOUSEEVENTF_RIGHTUP);
    } else if (op == L"wait") {
      Sleep(static_cast<DWORD>(ParseNumber(arg)));
    } else if (op == L"key") {
      PressChord(Chord(arg));
    } else if (op == L"keydown") {
      Key(KeyCode(arg), false);
    } else if (op == L"keyup") {
      Key(KeyCode(arg), true);
    } else {
      throw UsageError{"unknown input token: " + ToUtf8(t)};
    }
    Sleep(15);  // let the target's message loop see each step
  }
  OutLine("ok");
  return kOk;
}
