// The hidden main form: start-up steps, the tray icon and its menu, and the
// events of each upload.
#include "Main.h"

#include <shellapi.h>
#include <shlobj.h>

#include "Background.h"
#include "SentRes.h"
#include "Settings.h"
#include "core/TamselUtils.h"
#include "core/Text.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"

TFormMain* FormMain = nullptr;

namespace {

// A folder of that name does not count, nor does a path whose attributes cannot be read.
bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The colon counts as a separator too, so "C:a.exe" gives "a.exe".
std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder of a path without its trailing separator (a drive's root keeps it).
std::string FolderPart(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  if (slash == std::string::npos) return "";
  std::string folder = path.substr(0, slash + 1);
  // "C:\Apps\b.exe" gives "C:\Apps", but "C:\b.exe" keeps "C:\", because "C:" alone means the
  // current folder of that drive.
  if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
      folder[folder.size() - 2] != ':')
    folder.pop_back();
  return folder;
}

// Loaded without LR_SHARED, so the icon has to be destroyed by its owner, the form's Icon member.
HICON LoadTrayPicture() {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                       LR_DEFAULTCOLOR));
}

FormArgs MainLook() {
  FormArgs args;
  args.className = L"TFormMain";
  args.caption = "PVSnap";
  return args;
}

}  // namespace

// Icon is declared before RzTrayIcon, so it is loaded before the tray icon takes its handle and
// destroyed after it. The menu handlers capture this, which holds because the tray icon is a
// member of the form.
TFormMain::TFormMain() : TForm(MainLook()), Icon(LoadTrayPicture()), RzTrayIcon(Icon.get()) {
  RzTrayIcon.AddMenuItem(
      "Скриншот экрана", [this] { N2Click(); }, true);
  RzTrayIcon.AddMenuItem("-", nullptr);
  RzTrayIcon.AddMenuItem("Настройки", [this] { N5Click(); });
  RzTrayIcon.AddMenuItem("-", nullptr);
  RzTrayIcon.AddMenuItem(std::string("Открыть ") + PV_SERVICE_HOST,
                         [this] { parvenzacom1Click(); });
  RzTrayIcon.AddMenuItem("-", nullptr);
  RzTrayIcon.AddMenuItem("Выход", [this] { Exit1Click(); });
  RzTrayIcon.OnLButtonUp = [this] { RzTrayIconLButtonUp(); };
}

// The shortcuts come before the check for another copy, so they are made even by a start that then
// gives up. After Terminate the return skips the remaining set-up.
void TFormMain::FormCreate() {
  CreateShortcuts();
  if (!EnsureSingleInstance()) {
    Application.Terminate();
    return;
  }
  TurnOnBalloonTips();
  RzTrayIcon.SetHint("Parvenza Glintview (ver. " + GetFileVersionText() + ")");
  Application.OnMinimize = [this] { HideWhenMinimized(); };
  Hide();
}

void TFormMain::CreateShortcuts() {
  const std::string target = GetModulePath();
  for (int csidl : {CSIDL_DESKTOP, CSIDL_PROGRAMS, CSIDL_STARTUP}) {
    PIDLIST_ABSOLUTE list = nullptr;
    // A folder that cannot be found is skipped and the others still get their link.
    if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) || !list) continue;
    wchar_t buffer[2048] = {};
    BOOL found = SHGetPathFromIDListEx(list, buffer, 2048, GPFIDL_DEFAULT);
    // Freed before the result is tested, so that the skip below does not leak the list.
    CoTaskMemFree(list);
    if (!found) continue;
    std::string folder = WideToUtf8(buffer);
    if (csidl == CSIDL_PROGRAMS) {
      folder += "\\PVSnap";
      // The result is not needed: the folder usually exists from an earlier start.
      SHCreateDirectoryExW(nullptr, Utf8ToWide(folder).c_str(), nullptr);
    }
    // An existing link is never replaced, whatever it points to.
    std::string link = folder + "\\PVSnap.lnk";
    if (FileExists(link)) continue;
    CreateShellLink(target, folder, "", link, true);
  }
}

// The newer copy wins: it gives the other one about half a second to leave by itself, then kills
// it and waits as long again. False means that a process was still found after that.
bool TFormMain::EnsureSingleInstance() {
  auto look = [] { return FindProcessByExeName(FileNamePart(GetModulePath()), true); };
  if (look() == 0) return true;
  for (int i = 0; i < 5; ++i) {
    if (look() == 0) return true;
    Sleep(100);
  }
  // Looks again rather than using an earlier result, as the other copy may have ended during the
  // last pause.
  if (DWORD other = look()) KillProcess(other);
  for (int i = 0; i < 5; ++i) {
    if (look() == 0) return true;
    Sleep(100);
  }
  return look() == 0;
}

void TFormMain::TurnOnBalloonTips() {
  HKEY raw = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr) != ERROR_SUCCESS)
    return;
  RegKeyHandle key(raw);
  // Only a number value 0 is changed; a missing or text value stays as it is.
  DWORD type = 0, value = 0, size = sizeof value;
  // The size passed in is 4 bytes, so a longer value makes the query fail, and a short text is
  // turned away by the type test.
  if (RegQueryValueExW(key.get(), L"EnableBalloonTips", nullptr, &type,
                       reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value && value == 0) {
    DWORD one = 1;
    RegSetValueExW(key.get(), L"EnableBalloonTips", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&one), sizeof one);
  }
}

void TFormMain::HideWhenMinimized() {
  Hide();
}

void TFormMain::RzTrayIconLButtonUp() {
  FormBackground->StartCapture();
}

void TFormMain::N2Click() {
  FormBackground->StartCapture();
}

void TFormMain::N5Click() {
  ShowSettingsWindow();
}

void TFormMain::parvenzacom1Click() {
  std::wstring site = Utf8ToWide(std::string("https://") + PV_SERVICE_HOST);
  ShellExecuteW(nullptr, L"open", site.c_str(), L"", L"", SW_SHOW);
}

void TFormMain::Exit1Click() {
  Application.Terminate();
}

void ShowSettingsWindow() {
  if (FormSettings->Visible()) {
    FormSettings->BringToFront();
    return;
  }
  FormSettings->ShowModal();
}

void TFormMain::SetProgressCaption(const std::string& caption) {
  if (caption == FShownCaption) return;  // a block of the upload that left the percentage as it was
  FShownCaption = caption;
  SetCaption(caption);
  Application.SetTitle(caption);
}

// CaptureAndSend has already set FBusy; it stays set until the end of UploadFinished.
void TFormMain::UploadStarted() {
  FBusy = true;
  SetProgressCaption("0% PVSnap");
}

void TFormMain::WorkBeginReceived(TWorkMode, std::int64_t AWorkCountMax) {
  // Has to arrive before the first WorkReceived of the upload, which divides by it; a total of 0
  // shows as 0%.
  FWorkCountMax = AWorkCountMax;
}

void TFormMain::WorkReceived(TWorkMode, std::int64_t AWorkCount) {
  // While busy the figure is one lower: 500 of 1000 shows 49% and 1000 of 1000 shows 99%. The 100%
  // comes only from UploadFinished.
  SetProgressCaption(std::to_string(UploadPercent(AWorkCount, FWorkCountMax, FBusy)) + "% PVSnap");
}

// The link came from the network: only a web address goes to a browser or
// the shell, and to a browser as one quoted argument; anything else is shown.
void TFormMain::DeliverLink(const std::string& link) {
  if (FormSettings->CheckBoxOpenBrowser.Checked() && IsWebLink(link)) {
    std::string browser = FormSettings->RzEditBrowserPathName.Text();
    if (FileExists(browser)) {
      RunProcessSimple(browser, "\"" + link + "\"", FolderPart(browser));
    } else {
      // Without a usable browser path the link goes to the system's default handler.
      ShellExecuteW(nullptr, L"open", Utf8ToWide(link).c_str(), L"", L"", SW_SHOW);
    }
    // The link is copied whichever way it was opened.
    SetClipboardText(Handle(), link);
    return;
  }
  FormSentRes->RzEditResult.SetText(link);
  // Modal, so UploadFinished does not go on until the user closes the window.
  FormSentRes->ShowModal();
}

void TFormMain::UploadFinished(int AResponseCode, const std::string& AResponseBody) {
  // The worker waits in this call; an error must neither reach it nor leave
  // the program busy for good.
  try {
    SetProgressCaption("100% PVSnap");
    // A 200 without a body carries no link to deliver and is treated as a failure.
    if (AResponseCode == 200 && !AResponseBody.empty()) {
      RzTrayIcon.ShowBalloonHint("PVSnap", "Файл успешно отправлен на сервер parvenza", biInfo, 10);
      DeliverLink(AResponseBody);
    } else if (MessageDlg("Ошибка отправки файла на сервер. Открыть настройки?",
                          TMsgDlgType::Confirmation,
                          {TMsgDlgBtn::Yes, TMsgDlgBtn::No}) == TModalResult::Yes) {
      ShowSettingsWindow();
    }
  } catch (const std::exception& e) {
    Application.ShowException(e);
  }
  // Comes last, after the dialogs above are closed, so no new capture can start while one of them
  // is open. It is also reached after a caught exception.
  FBusy = false;
}
