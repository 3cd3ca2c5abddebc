// The overlay window and the capture step that turns a finished selection
// into a picture file and an upload job.
#include "Background.h"

#include <string>

#include "Main.h"
#include "Settings.h"
#include "core/Handle.h"
#include "core/SendFileThread.h"
#include "core/SystemError.h"
#include "core/TamselUtils.h"
#include "core/Text.h"
#include "ui/Dialogs.h"

TFormBackground* FormBackground = nullptr;

namespace {

// The error text of the file layer: the full path and the system's reason.
[[noreturn]] void ThrowFileError(const char* what, const std::string& path) {
  DWORD code = GetLastError();
  std::wstring wide = Utf8ToWide(path);
  wchar_t full[32768];
  DWORD n = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
  std::string shown = n > 0 && n < 32768 ? WideToUtf8(full) : path;
  // The system text without its full stop; the message keeps one.
  std::string reason = SystemErrorText(code);
  if (!reason.empty()) reason += '.';
  throw std::runtime_error(std::string(what) + " \"" + shown + "\". " + reason);
}

// Creates the file anew, replacing one of that name.
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  FileHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowFileError("Cannot create file", path);
  size_t at = 0;
  while (at < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + at, chunk, &written, nullptr) || written == 0)
      ThrowFileError("Cannot write file", path);
    at += written;
  }
}

TDateTime Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  TDateTime now;
  now.Year = t.wYear;
  now.Month = t.wMonth;
  now.Day = t.wDay;
  now.Hour = t.wHour;
  now.Minute = t.wMinute;
  now.Second = t.wSecond;
  now.Millisecond = t.wMilliseconds;
  return now;
}

}  // namespace

TRgbImage CopyScreen(int left, int top, int width, int height) {
  TRgbImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  GdiHandle bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) throw std::runtime_error("Out of system resources");
  DcHandle memory(CreateCompatibleDC(nullptr));
  if (!memory) throw std::runtime_error("Out of system resources");
  HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
  // A plain source copy: layered windows such as the overlay are not asked for.
  if (HDC screen = GetDC(nullptr)) {
    BitBlt(memory.get(), 0, 0, width, height, screen, left, top, SRCCOPY);
    ReleaseDC(nullptr, screen);
  }
  GdiFlush();
  SelectObject(memory.get(), old);

  const auto* source = static_cast<const unsigned char*>(bits);
  unsigned char* target = image.Pixels.data();
  for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
    target[3 * i + 0] = source[4 * i + 2];
    target[3 * i + 1] = source[4 * i + 1];
    target[3 * i + 2] = source[4 * i + 0];
  }
  return image;
}

namespace {

FormArgs OverlayLook() {
  FormArgs args;
  args.className = L"TFormBackground";
  args.caption = "PVSnap";
  args.borderStyle = TBorderStyle::None;
  args.stayOnTop = true;
  args.alphaBlend = true;
  args.alphaBlendValue = 5;
  args.color = clBtnFace;
  args.cursor = LoadCursorW(nullptr, IDC_CROSS);
  return args;
}

}  // namespace

TFormBackground::TFormBackground() : TForm(OverlayLook()) {
  Timer.SetInterval(100);
  Timer.OnTimer = [this] { TimerTimer(); };
  OnShow = [this] { FormShow(); };
  OnHide = [this] { FormHide(); };
  OnKeyDown = [this](WORD& key, unsigned) { FormKeyDown(key); };
  OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
  OnMouseDown = [this](TMouseButton button, unsigned, int x, int y) {
    FormMouseDown(button, x, y);
  };
  OnMouseMove = [this](unsigned, int x, int y) { FormMouseMove(x, y); };
  OnMouseUp = [this](TMouseButton, unsigned, int, int) { FormMouseUp(); };
}

TFormBackground::~TFormBackground() = default;

void TFormBackground::FormCreate() {
  FClip.reset();
}

void TFormBackground::StartCapture() {
  if (FormMain->FBusy) {
    FormMain->RzTrayIcon.ShowBalloonHint("PVSnap", "Выполняется отправка файла на сервер parvenza",
                                         biInfo, 10);
    return;
  }
  Show();
  BringToFront();
}

void TFormBackground::CoverVirtualScreen() {
  SetLeft(GetSystemMetrics(SM_XVIRTUALSCREEN));
  SetTop(GetSystemMetrics(SM_YVIRTUALSCREEN));
  SetWidth(GetSystemMetrics(SM_CXVIRTUALSCREEN));
  SetHeight(GetSystemMetrics(SM_CYVIRTUALSCREEN));
  Repaint();
  BringToFront();
}

void TFormBackground::FormShow() {
  CoverVirtualScreen();
  Timer.SetEnabled(true);
}

void TFormBackground::FormHide() {
  Timer.SetEnabled(false);
}

void TFormBackground::TimerTimer() {
  if (GetKeyState(VK_ESCAPE) & 0x8000)
    Hide();
  else
    CoverVirtualScreen();
}

void TFormBackground::FormKeyDown(WORD& key) {
  if (key == VK_ESCAPE) Hide();
}

void TFormBackground::FormCloseQuery(bool& canClose) {
  canClose = false;
}

LRESULT TFormBackground::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = TForm::WndProc(msg, wParam, lParam);
  if (msg == WM_GETMINMAXINFO) {
    // The whole virtual screen, not one display, so that every monitor is
    // covered.
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMaxTrackSize.x = (Width() - ClientWidth()) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    info->ptMaxTrackSize.y = (Height() - ClientHeight()) + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  }
  return result;
}

// The selection is kept in client coordinates; the overlay's top-left corner
// is the virtual screen's, so adding it gives screen coordinates on every
// monitor, also left of or above the primary one.
void TFormBackground::PlaceClip() {
  FClip->SetBounds(Left() + FClip->FSelLeft, Top() + FClip->FSelTop,
                   FClip->FSelRight - FClip->FSelLeft, FClip->FSelBottom - FClip->FSelTop);
}

void TFormBackground::FormMouseDown(TMouseButton button, int x, int y) {
  if (button != TMouseButton::Left || FClip) {
    FClip.reset();  // cancels the selection in progress, if any
    return;
  }
  FClip = std::make_unique<TFormClip>();
  FClip->FSelLeft = FClip->FSelRight = x;
  FClip->FSelTop = FClip->FSelBottom = y;
  FClip->FLastX = FClip->FLastY = 0;
  PlaceClip();
  // Shown without taking the focus, so that Esc still reaches the overlay.
  ShowWindow(FClip->Handle(), SW_SHOWNOACTIVATE);
}

void TFormBackground::FormMouseMove(int x, int y) {
  if (!FClip) return;
  DragEdges(x, FClip->FLastX, FClip->FSelLeft, FClip->FSelRight);
  DragEdges(y, FClip->FLastY, FClip->FSelTop, FClip->FSelBottom);
  PlaceClip();
  FClip->Repaint();
}

void TFormBackground::FormMouseUp() {
  // A release handled while pending messages are processed below belongs to
  // this same hand-over.
  if (!FClip || finishing_) return;
  finishing_ = true;
  FClip->Hide();
  Application.ProcessMessages();
  // A press processed just now may have cancelled the selection.
  if (FClip) CaptureAndSend();
  FClip.reset();
  finishing_ = false;
  Hide();
}

void TFormBackground::CaptureAndSend() {
  const int left = FClip->FSelLeft;
  const int top = FClip->FSelTop;
  const int w = FClip->FSelRight - FClip->FSelLeft;
  const int h = FClip->FSelBottom - FClip->FSelTop;
  if (w < 10 && h < 10) return;
  // A line without width or height is no picture.
  if (w <= 0 || h <= 0) return;
  FormMain->FBusy = true;
  const int screenLeft = Left() + left;
  const int screenTop = Top() + top;
  try {
    Sleep(500);
    TRgbImage image = CopyScreen(screenLeft, screenTop, w, h);

    std::string folder;
    if (FormSettings->CheckBoxSaveToDir.Checked()) folder = FormSettings->RzEditDirectory.Text();

    // Until it is resumed the job belongs to this call, which discards it on
    // an error; once running it frees itself.
    auto job = std::make_unique<TSendFileThread>();
    FormMain->FSendFileThread = job.get();
    job->FreeOnTerminate = true;

    std::string path;
    const std::string endpoint = std::string("https://") + PV_SERVICE_HOST + "/pvgrab/scrip.php?f=";
    if (FormSettings->RadioButtonPNG.Checked()) {
      std::vector<unsigned char> png = EncodePng(image);
      path = CaptureFileName(".png", folder, Now());
      WriteFileBytes(path, png);
      job->FUrl = endpoint + "png";
    } else {
      std::vector<unsigned char> jpeg = EncodeJpeg(image, FormSettings->RzTrackBar.Position());
      path = CaptureFileName(".jpg", folder, Now());
      WriteFileBytes(path, jpeg);
      job->FUrl = endpoint + "jpg";
    }

    job->FFileName = path;
    job->FFieldName = "userfile";
    job->FUseProxy = FormSettings->CheckBoxUseProxy.Checked();
    job->FProxyIP = FormSettings->RzEditProxyIP.Text();
    job->FProxyPort = StrToIntSafe(FormSettings->RzEditProxyPort.Text());
    job->FProxyLogin = FormSettings->RzEditProxyLogin.Text();
    job->FProxyPassword = FormSettings->RzEditProxyPassword.Text();
    job->FDeleteAfterSend = !FormSettings->CheckBoxSaveToDir.Checked();
    TFormMain* main = FormMain;
    job->OnStart = [main] { main->UploadStarted(); };
    job->OnWorkBegin = [main](TWorkMode mode, std::int64_t max) {
      main->WorkBeginReceived(mode, max);
    };
    job->OnWork = [main](TWorkMode mode, std::int64_t count) { main->WorkReceived(mode, count); };
    job->OnDone = [main](int code, const std::string& body) { main->UploadFinished(code, body); };

    job->Resume();
    job.release();
  } catch (const std::exception& e) {
    MessageDlg(e.what(), TMsgDlgType::Error, {TMsgDlgBtn::OK});
    FormMain->FBusy = false;
  }
}
