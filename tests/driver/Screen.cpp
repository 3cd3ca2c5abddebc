// A window with a known picture, and reading the screen back.
#include <cstdio>

#include "Driver.h"

namespace {

// Kept in step with pattern_rgb() in tests/e2e/harness.py.
COLORREF PatternColor(const std::wstring& kind, int x, int y) {
  if (kind == L"blocks") {
    static const COLORREF palette[8] = {RGB(255, 0, 0),     RGB(0, 255, 0),   RGB(0, 0, 255),
                                        RGB(255, 255, 0),   RGB(0, 255, 255), RGB(255, 0, 255),
                                        RGB(255, 255, 255), RGB(0, 0, 0)};
    return palette[((x / 32) + 3 * (y / 32)) % 8];
  }
  if (kind.compare(0, 6, L"solid:") == 0) {
    unsigned long v = wcstoul(kind.c_str() + 6, nullptr, 16);
    return RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
  }
  // coords: every pixel tells where in the pattern it lies.
  return RGB(x & 255, y & 255, 128 + 8 * ((x >> 8) & 7) + ((y >> 8) & 7));
}

struct PatternWindow {
  std::vector<DWORD> pixels;  // top-down BGRX
  int w = 0, h = 0;
};

LRESULT CALLBACK PatternProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* pw = reinterpret_cast<PatternWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (pw) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = pw->w;
        bi.bmiHeader.biHeight = -pw->h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, pw->w, pw->h, 0, 0, 0, pw->h, pw->pixels.data(), &bi,
                          DIB_RGB_COLORS);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_TIMER:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int CmdPattern(const Args& a) {
  int x = static_cast<int>(a.Num(0)), y = static_cast<int>(a.Num(1));
  PatternWindow pw;
  pw.w = static_cast<int>(a.Num(2));
  pw.h = static_cast<int>(a.Num(3));
  if (pw.w <= 0 || pw.h <= 0 || pw.w > 8192 || pw.h > 8192) throw UsageError{"bad size"};
  std::wstring kind = a.Opt(L"--kind", L"coords");
  UINT lifetimeS = static_cast<UINT>(a.OptNum(L"--lifetime", 300));
  pw.pixels.resize(static_cast<size_t>(pw.w) * pw.h);
  for (int py = 0; py < pw.h; ++py)
    for (int px = 0; px < pw.w; ++px) {
      COLORREF c = PatternColor(kind, px, py);
      pw.pixels[static_cast<size_t>(py) * pw.w + px] =
          (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }

  WNDCLASSW wc{};
  wc.lpfnWndProc = PatternProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PvDriverPattern";
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName,
                              a.Opt(L"--title", L"pvdriver pattern").c_str(), WS_POPUP, x, y, pw.w,
                              pw.h, nullptr, nullptr, wc.hInstance, &pw);
  if (!hwnd) return kFailed;
  ShowWindow(hwnd, SW_SHOWNA);
  UpdateWindow(hwnd);
  SetTimer(hwnd, 1, lifetimeS * 1000, nullptr);
  GdiFlush();
  OutLine(std::to_string(HwndNum(hwnd)));  // the caller waits for this line
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return kOk;
}

int CmdScreenPixel(const Args& a) {
  int x = static_cast<int>(a.Num(0)), y = static_cast<int>(a.Num(1));
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  if (c == CLR_INVALID) {
    Err("pixel outside the screen");
    return kFailed;
  }
  OutLine(std::to_string(GetRValue(c)) + " " + std::to_string(GetGValue(c)) + " " +
          std::to_string(GetBValue(c)));
  return kOk;
}

namespace {

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  auto* json = reinterpret_cast<std::string*>(out);
  char buf[160];
  snprintf(buf, sizeof buf, "%s{\"rect\":[%ld,%ld,%ld,%ld],\"primary\":%s}",
           json->empty() ? "" : ",", info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
           info.rcMonitor.bottom, (info.dwFlags & MONITORINFOF_PRIMARY) ? "true" : "false");
  *json += buf;
  return TRUE;
}

}  // namespace

int CmdScreenInfo(const Args&) {
  POINT pt{};
  GetCursorPos(&pt);
  std::string monitors;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  char buf[256];
  snprintf(buf, sizeof buf,
           "{\"width\":%d,\"height\":%d,\"virtual\":[%d,%d,%d,%d],\"cursor\":[%ld,%ld],"
           "\"acp\":%u,\"lang\":%u,\"monitors\":[",
           GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
           GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
           GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), pt.x, pt.y,
           GetACP(), static_cast<unsigned>(GetUserDefaultUILanguage()));
  OutLine(buf + monitors + "]}");
  return kOk;
}
