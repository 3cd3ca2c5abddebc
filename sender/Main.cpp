#include "sender/Main.h"

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/Handle.h"
#include "core/SystemError.h"
#include "core/TamselUtils.h"
#include "core/Text.h"
#include "sender/Settings.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"

TFormMain* FormMain = nullptr;

namespace {

constexpr char kServiceHost[] = PV_SERVICE_HOST;

// The arguments after the program's own name, split as the user's shell hands
// them over: blanks and control characters separate, a stretch in double
// quotes may hold blanks, and the quotes themselves are dropped. A backslash
// is an ordinary character, so "C:\" stays C:\.
std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> args;
  const wchar_t* p = GetCommandLineW();
  for (bool first = true;; first = false) {
    while (*p != 0 && *p <= L' ') ++p;
    if (*p == 0) break;
    std::wstring arg;
    while (*p > L' ') {
      if (*p == L'"') {
        for (++p; *p != 0 && *p != L'"'; ++p) arg += *p;
        if (*p != 0) ++p;
      } else {
        arg += *p++;
      }
    }
    // The program's own name is taken from the system instead (GetModulePath);
    // an empty quoted argument counts as none.
    if (!first && !arg.empty()) args.push_back(WideToUtf8(arg));
  }
  return args;
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Nothing at all of that name: not a file, not a folder, not something we
// may not look at.
bool NameIsFree(const std::string& path) {
  if (GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string CurrentFolder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(n, L'\0');
  n = GetCurrentDirectoryW(n, folder.data());
  folder.resize(n);
  return WideToUtf8(folder);
}

// The process-wide generator that FormCreate seeds and PackArguments draws from.
std::mt19937& RandomGenerator() {
  static std::mt19937 generator;
  return generator;
}

void Randomize() {
  LARGE_INTEGER counter;
  std::uint32_t seed = QueryPerformanceCounter(&counter)
                           ? static_cast<std::uint32_t>(counter.LowPart ^ counter.HighPart)
                           : GetTickCount();
  RandomGenerator().seed(seed);
}

int Random(int range) {
  return std::uniform_int_distribution<int>(0, range - 1)(RandomGenerator());
}

// Two runs packing in one folder at the same moment must not pick one name:
// the archiver writes the archive only when it has finished, so until then a
// named mutex per archive path holds the name. Kernel object names cannot hold
// a path, hence its hash.
KernelHandle ReserveArchiveName(const std::string& path) {
  std::wstring upper = Utf8ToWide(path);
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : upper) {
    hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t name[64];
  wsprintfW(name, L"Local\\PVPost.archive.%08lx%08lx", static_cast<unsigned long>(hash >> 32),
            static_cast<unsigned long>(hash & 0xFFFFFFFFu));
  KernelHandle mutex(CreateMutexW(nullptr, FALSE, name));
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) mutex.reset();
  return mutex;
}

// A name under which anything exists is never used, so that no file of the
// user's is added to or, by the upload, deleted. Random draws first; should
// nearly every name be taken, each one is looked at once, so any free name is
// found and the search ends.
bool TakeArchiveName(const std::string& base, std::string& path, KernelHandle& reservation) {
  constexpr int kNames = 1000000;
  auto take = [&](int number) {
    std::string candidate = base + std::to_string(number) + ".zip";
    if (!NameIsFree(candidate)) return false;
    KernelHandle mutex = ReserveArchiveName(candidate);
    if (!mutex || !NameIsFree(candidate)) return false;
    path = candidate;
    reservation = std::move(mutex);
    return true;
  };
  for (int draw = 0; draw < 1000; ++draw)
    if (take(Random(kNames))) return true;
  int start = Random(kNames);
  for (int i = 0; i < kNames; ++i)
    if (take((start + i) % kNames)) return true;
  return false;
}

// Quoted by the C run-time's rules that the archiver splits its command line
// with: backslashes before a quote are doubled, so a path that ends in one
// cannot swallow the next item or let it be read as an option.
std::string Quoted(const std::string& item) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : item) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

template <typename T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  void** out() { return reinterpret_cast<void**>(&p); }
};

}  // namespace

void CreateSendToShortcut(int Folder, const std::string& LinkName) {
  std::wstring target = Utf8ToWide(GetModulePath());
  ComRef<IShellLinkW> link;
  HRESULT hr =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out());
  if (FAILED(hr)) throw EOleSysError(OleErrorText(hr), hr);
  ComRef<IPersistFile> file;
  hr = link->QueryInterface(IID_IPersistFile, file.out());
  if (FAILED(hr)) throw EOleSysError(OleErrorText(hr), hr);

  link->SetPath(target.c_str());
  link->SetWorkingDirectory(target.substr(0, target.find_last_of(L"\\:") + 1).c_str());

  LPITEMIDLIST folder = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, Folder, &folder)) || folder == nullptr) return;
  wchar_t folderPath[MAX_PATH + 1] = {};
  BOOL found = SHGetPathFromIDListW(folder, folderPath);
  CoTaskMemFree(folder);
  if (!found) return;

  std::wstring linkPath = std::wstring(folderPath) + L"\\" + Utf8ToWide(LinkName) + L".lnk";
  file->Save(linkPath.c_str(), FALSE);
}

TFormMain::TFormMain()
    : TForm({.className = L"TFormMain",
             .caption = "PVPost - ",
             .bounds = {0, 0, 580, 113},
             .position = TPosition::ScreenCenter,
             .windowState = TWindowState::Minimized,
             .color = clBtnFace}) {
  EditURL.SetFont("MS Shell Dlg 2", -13);
  ButtonCopyClipboard.SetEnabled(false);
  ButtonCopyClipboard.OnClick = [this] { ButtonCopyClipboardClick(); };
}

void TFormMain::FormCreate() {
  CreateForm(FormSettings, this);
  CreateSendToShortcut(CSIDL_SENDTO, kServiceHost);
  Randomize();

  std::vector<std::string> args = CommandLineArguments();
  if (args.empty()) {
    Application.Terminate();
    return;
  }
  UpdateProgress();
  if (args.size() == 1 && !IsFolder(args[0])) {
    EditURL.SetText(StartUpload(args[0], false));
    return;
  }
  std::string archive;
  PackArguments(archive);
  if (!archive.empty()) EditURL.SetText(StartUpload(archive, true));
}

void TFormMain::PackArguments(std::string& Archive) {
  Archive.clear();
  std::string folder = CurrentFolder();
  std::string base = folder;
  if (base.empty() || base.back() != '\\') base += '\\';  // a root folder ends in one already

  std::string archivePath;
  KernelHandle reservation;
  if (!TakeArchiveName(base, archivePath, reservation)) return;

  std::string params = "-add -directories -recurse " + Quoted(archivePath);
  for (const std::string& arg : CommandLineArguments()) {
    params += ' ';
    params += Quoted(IsFolder(arg) ? arg + "\\*.*" : arg);
  }

  DWORD processId = 0, threadId = 0;
  KernelHandle process, thread;
  if (!RunProcess(base + "pkzip25.exe", params, folder, processId, process, threadId, thread))
    return;
  DWORD exitCode = 0;
  while (GetExitCodeProcess(process.get(), &exitCode) && exitCode == STILL_ACTIVE) {
    Application.ProcessMessages();
    Sleep(100);
  }
  process.reset();
  thread.reset();

  // Only the file decides, not the exit code: the archiver removes an archive
  // it could not finish, and one it finished after warnings is sent. The free
  // name and its reservation keep anyone else's file off this path.
  if (IsFile(archivePath)) Archive = archivePath;
}

std::string TFormMain::StartUpload(const std::string& FileName, bool DeleteAfterSend) {
  try {
    // Once started never freed: one upload per run, and the object lives
    // until the end. One that cannot start is dropped.
    auto job = std::make_unique<TSendFileThread>();
    job->FUrl = std::string("https://") + kServiceHost + "/app.php";
    job->FFileName = FileName;
    job->FFieldName = "uploadedfiles";
    job->FUseProxy = FormSettings->CheckBoxUseProxy.Checked();
    job->FProxyIP = FormSettings->RzEditProxyIP.Text();
    job->FProxyPort = StrToIntSafe(FormSettings->RzEditProxyPort.Text());
    job->FProxyLogin = FormSettings->RzEditProxyLogin.Text();
    job->FProxyPassword = FormSettings->RzEditProxyPassword.Text();
    job->FDeleteAfterSend = DeleteAfterSend;
    job->OnStart = [this] { UpdateProgress(); };
    job->OnWorkBegin = [this](TWorkMode mode, std::int64_t max) { WorkBeginReceived(mode, max); };
    job->OnWork = [this](TWorkMode mode, std::int64_t count) { WorkReceived(mode, count); };
    job->OnDone = [this](std::int32_t code, std::string body) {
      UploadFinished(code, std::move(body));
    };
    job->Resume();
    job.release();
  } catch (const std::exception& e) {
    MessageDlg(e.what(), TMsgDlgType::Error, {TMsgDlgBtn::OK});
  }
  return {};
}

void TFormMain::UpdateProgress() {
  std::int32_t p = ProgressPercent(FWorkCount, FWorkCountMax, !EditURL.Text().empty());
  // Every 32 KiB block of an upload lands here; the window changes only when
  // the percentage does.
  if (p == FShownPercent) return;
  FShownPercent = p;
  ProgressBar.SetMax(100);
  ProgressBar.SetPosition(p);
  SetCaption(std::to_string(p) + "% PVPost ");
  Application.SetTitle(Caption());
  Application.ProcessMessages();
}

void TFormMain::WorkBeginReceived(TWorkMode, std::int64_t AWorkCountMax) {
  FWorkCountMax = AWorkCountMax;
}

void TFormMain::WorkReceived(TWorkMode, std::int64_t AWorkCount) {
  FWorkCount = AWorkCount;
  UpdateProgress();
}

void TFormMain::UploadFinished(std::int32_t AResponseCode, std::string AResponseBody) {
  if (AResponseCode != 200) {
    if (MessageDlg("Ошибка отправки. Открыть настройки?", TMsgDlgType::Confirmation,
                   {TMsgDlgBtn::Yes, TMsgDlgBtn::No}) == TModalResult::Yes)
      FormSettings->ShowModal();
    return;
  }
  EditURL.SetText(AResponseBody);
  FWorkCount = 100;
  FWorkCountMax = 100;
  UpdateProgress();
  ButtonCopyClipboard.SetEnabled(true);
  SetWindowState(TWindowState::Normal);
  SetStayOnTop(true);
  Show();
  Application.Restore();
  BringToFront();
  Application.RestoreTopMosts();
}

void TFormMain::ButtonCopyClipboardClick() {
  if (!SetClipboardText(Handle(), EditURL.Text()))
    throw std::runtime_error("Cannot open clipboard");
  Close();
}
