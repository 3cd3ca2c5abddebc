#include "TamselUtils.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string_view>
#include <vector>

#include "SystemError.h"
#include "Text.h"

namespace {

// The file-name part of a path: the text after its last "\" or ":".
size_t NameStart(std::wstring_view path) {
  size_t pos = path.find_last_of(L"\\:");
  return pos == std::wstring_view::npos ? 0 : pos + 1;
}

std::wstring UpperCase(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::string_view TrimControl(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// Undoes a successful CoInitialize once, after the interfaces have gone.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

template <typename I>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  I* operator->() const { return p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  I* p_ = nullptr;
};

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string GetFileVersionText() {
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  HGLOBAL loaded = info ? LoadResource(nullptr, info) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) throw EResNotFound("Resource 1 not found");

  // VerQueryValue may write into the block, so it gets a copy of its own.
  const auto* bytes = static_cast<const BYTE*>(data);
  std::vector<BYTE> block(bytes, bytes + SizeofResource(nullptr, info));
  if (block.empty()) return {};

  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &fixed, &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return {};
  const auto* version = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(version->dwFileVersionMS),
                LOWORD(version->dwFileVersionMS), HIWORD(version->dwFileVersionLS),
                LOWORD(version->dwFileVersionLS));
  return text;
}

std::string GetModulePath() {
  // The result is cut to the buffer when the buffer is too small, so grow it
  // until the whole path fits (paths end well below 64K characters).
  std::wstring buffer(MAX_PATH, L'\0');
  while (buffer.size() <= 65536) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return WideToUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

bool RunProcess(const std::string& AppPath, const std::string& Params, const std::string& WorkDir,
                DWORD& ProcessId, KernelHandle& ProcessHandle, DWORD& ThreadId,
                KernelHandle& ThreadHandle) {
  std::wstring app = Utf8ToWide(AppPath);
  std::wstring params = Utf8ToWide(Params);
  std::wstring name = UpperCase(app.substr(NameStart(app)));

  std::wstring commandLine;
  if (UpperCase(params.substr(0, name.size())) == name) {
    commandLine = params;
  } else {
    // A name with blanks is quoted, or the child would read its tail as an argument.
    bool quote = name.find_first_of(L" \t") != std::wstring::npos;
    commandLine = quote ? L"\"" + name + L"\"" : name;
    commandLine += L' ';
    commandLine += params;
  }

  // An empty folder means the caller's current one; CreateProcess refuses "".
  std::wstring dir = Utf8ToWide(WorkDir);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                      nullptr, dir.empty() ? nullptr : dir.c_str(), &startup, &info))
    return false;

  ProcessId = info.dwProcessId;
  ThreadId = info.dwThreadId;
  ProcessHandle.reset(info.hProcess);
  ThreadHandle.reset(info.hThread);
  return true;
}

bool RunProcessSimple(const std::string& AppPath, const std::string& Params,
                      const std::string& WorkDir) {
  DWORD processId = 0;
  DWORD threadId = 0;
  KernelHandle process;
  KernelHandle thread;
  return RunProcess(AppPath, Params, WorkDir, processId, process, threadId, thread);
}

DWORD FindProcessByExeName(const std::string& ExeName, bool ExcludeSelf) {
  DWORD self = GetCurrentProcessId();
  FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;

  std::string_view wanted = TrimControl(ExeName);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    std::wstring_view exe(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH));
    if (TrimControl(WideToUtf8(exe)) != wanted) continue;
    if (ExcludeSelf && entry.th32ProcessID == self) continue;
    return entry.th32ProcessID;
  }
  return 0;
}

bool KillProcess(DWORD ProcessId) {
  if (ProcessId == 0) return false;
  KernelHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, ProcessId));
  if (!process) return false;
  return TerminateProcess(process.get(), 0) != FALSE;
}

bool CreateShellLink(const std::string& Target, const std::string& LinkDir,
                     const std::string& Arguments, std::string& LinkPath, bool Overwrite) {
  // Declared first so that it ends last, after the interfaces are released.
  ComScope com;
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  HRESULT hr =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                       IID_IShellLinkW, link.out());
  if (FAILED(hr)) throw EOleSysError(OleErrorText(hr), hr);
  hr = link->QueryInterface(IID_IPersistFile, file.out());
  if (FAILED(hr)) throw EOleSysError(OleErrorText(hr), hr);

  std::wstring target = Utf8ToWide(Target);
  std::wstring name = target.substr(NameStart(target));
  std::wstring folder = target.substr(0, NameStart(target));
  bool accepted = SUCCEEDED(link->SetPath(target.c_str())) &&
                  SUCCEEDED(link->SetArguments(Utf8ToWide(Arguments).c_str())) &&
                  SUCCEEDED(link->SetWorkingDirectory(folder.c_str()));

  if (LinkPath.empty()) {
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    LinkPath = LinkDir + "\\" + WideToUtf8(name) + ".lnk";
  }
  if (!accepted) return false;  // a half-filled link is worse than none

  std::wstring path = Utf8ToWide(LinkPath);
  if (IsFile(path) && (!Overwrite || !DeleteFileW(path.c_str()))) return false;
  return SUCCEEDED(file->Save(path.c_str(), FALSE));
}
