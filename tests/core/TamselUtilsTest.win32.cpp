// The Windows routines of the utility unit, under Wine: the own path and
// version, process start, lookup and termination (through the child program
// tamsel_child.exe), and shell links read back through the shell.
#include "core/Handle.h"
#include "core/TamselUtils.h"
#include "core/Text.h"
// System headers after ours, or winsock2.h in Handle.h warns about windows.h.
#include <windows.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <map>
#include <string>
#include <thread>

namespace {

using Report = std::map<std::string, std::string>;

std::wstring W(const std::string& s) {
  return Utf8ToWide(s);
}

// Paths of any length for the file operations of the tests themselves.
std::wstring Long(const std::string& path) {
  return L"\\\\?\\" + W(path);
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.find_last_of('\\'));
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteText(const std::string& path, const std::string& text) {
  FileHandle file(CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string ReadText(const std::string& path) {
  FileHandle file(CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (!file) return {};
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  return text;
}

void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((Long(path) + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::string child = path + "\\" + WideToUtf8(name);
      SetFileAttributesW(Long(child).c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(child);
      else
        DeleteFileW(Long(child).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(Long(path).c_str());
}

// Sets an environment variable for the children started while it lives.
class EnvVar {
 public:
  EnvVar(const wchar_t* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableW(name, W(value).c_str());
  }
  ~EnvVar() { SetEnvironmentVariableW(name_, nullptr); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const wchar_t* name_;
};

// Waits up to timeoutMs for the child's report, which it writes at once.
Report WaitForReport(const std::string& path, DWORD timeoutMs = 10000) {
  Report report;
  DWORD start = GetTickCount();
  while (!Exists(path)) {
    if (GetTickCount() - start > timeoutMs) return report;
    Sleep(20);
  }
  std::string text = ReadText(path);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return report;
}

DWORD WaitExitCode(const KernelHandle& process, DWORD timeoutMs = 10000) {
  if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

// True once no handle anywhere keeps the process object: it can no longer be opened.
bool ProcessObjectGone(DWORD pid, DWORD timeoutMs = 10000) {
  DWORD start = GetTickCount();
  for (;;) {
    KernelHandle probe(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!probe) return true;
    WaitForSingleObject(probe.get(), 100);
    probe.reset();
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);
  }
}

struct LinkFields {
  bool loaded = false;
  std::string target, arguments, workDir;
  std::string idListPath;  // where the link's item list points
};

LinkFields ReadLink(const std::string& path) {
  LinkFields fields;
  HRESULT init = CoInitialize(nullptr);
  {
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(W(path).c_str(), STGM_READ))) {
      wchar_t buf[2048] = {};
      fields.loaded = true;
      if (SUCCEEDED(link->GetPath(buf, 2048, nullptr, 0))) fields.target = WideToUtf8(buf);
      PIDLIST_ABSOLUTE idList = nullptr;
      if (SUCCEEDED(link->GetIDList(&idList)) && idList) {
        buf[0] = 0;
        if (SHGetPathFromIDListW(idList, buf)) fields.idListPath = WideToUtf8(buf);
        CoTaskMemFree(idList);
      }
      buf[0] = 0;
      if (SUCCEEDED(link->GetArguments(buf, 2048))) fields.arguments = WideToUtf8(buf);
      buf[0] = 0;
      if (SUCCEEDED(link->GetWorkingDirectory(buf, 2048))) fields.workDir = WideToUtf8(buf);
    }
    if (file) file->Release();
    if (link) link->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return fields;
}

// Each test gets a fresh folder under the prefix's temporary folder.
class Tamsel : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // Wine reuses process ids soon, so the clock makes the name unique.
    static int counter = 0;
    dir_ = WideToUtf8(std::wstring(temp, n)) + "tamsel-" + std::to_string(GetCurrentProcessId()) +
           "-" + std::to_string(GetTickCount()) + "-" + std::to_string(++counter);
    ASSERT_TRUE(CreateDirectoryW(Long(dir_).c_str(), nullptr));
  }
  // A child's image stays mapped for a moment after it has ended.
  void TearDown() override {
    for (int i = 0; i < 50 && Exists(dir_); ++i) {
      RemoveTree(dir_);
      if (Exists(dir_)) Sleep(50);
    }
  }

  // A copy of the child program under the given name, in folder (default: ours).
  std::string CopyChild(const std::string& name, std::string folder = {}) {
    if (folder.empty()) folder = dir_;
    std::string source = FolderOf(GetModulePath()) + "\\tamsel_child.exe";
    std::string copy = folder + "\\" + name;
    EXPECT_TRUE(CopyFileW(Long(source).c_str(), Long(copy).c_str(), FALSE)) << copy;
    return copy;
  }

  // A name no other test run can be using at the same time.
  static std::string UniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(GetCurrentProcessId()) + ".exe";
  }

  std::string dir_;
};

// A path longer than 260 characters is checked by long_path_test.sh, which
// starts the child from outside: Wine's CreateProcess refuses such paths.
TEST_F(Tamsel, GetModulePathIsThisExecutable) {
  std::string self = GetModulePath();
  EXPECT_EQ(self.substr(self.find_last_of('\\') + 1), "core_tamsel_utils.exe");
  EXPECT_TRUE(Exists(self));
}

TEST_F(Tamsel, GetFileVersionTextReadsTheFixedFileVersion) {
  // This executable says 2.0.0.0 there, 3.1.4.1 as product version and 9.9.9.9
  // in its string table: only the first counts.
  EXPECT_EQ(GetFileVersionText(), "2.0.0.0");
}

TEST_F(Tamsel, GetFileVersionTextThrowsWithoutAVersionResource) {
  std::string exe = CopyChild(UniqueName("tamsel-nover"));
  std::string reportPath = dir_ + "\\report.txt";
  EnvVar report(L"PV_CHILD_REPORT", reportPath);
  EnvVar probe(L"PV_CHILD_PROBE", "1");
  DWORD pid = 0, tid = 0;
  KernelHandle process, thread;
  ASSERT_TRUE(RunProcess(exe, "", dir_, pid, process, tid, thread));
  EXPECT_EQ(WaitExitCode(process), 7u);
  EXPECT_EQ(WaitForReport(reportPath)["version"].rfind("EResNotFound: ", 0), 0u);
}

struct CommandLineCase {
  const char* program;
  const char* params;
  const char* commandLine;
};

TEST_F(Tamsel, RunProcessBuildsTheCommandLineAndStartsInWorkDir) {
  const CommandLineCase cases[] = {
      {"pkzip25.exe", "-add C:\\Tools\\1.zip a.txt", "PKZIP25.EXE -add C:\\Tools\\1.zip a.txt"},
      {"pkzip25.exe", "pkzip25.exe -add C:\\Tools\\1.zip a.txt",
       "pkzip25.exe -add C:\\Tools\\1.zip a.txt"},
      {"pkzip25.exe", "PkZip25.Exe -add x", "PkZip25.Exe -add x"},
      {"pkzip25.exe", "pkzip25.exe", "pkzip25.exe"},
      {"pkzip25.exe", "", "PKZIP25.EXE "},
      {"pkzip25.exe", "pkzip2", "PKZIP25.EXE pkzip2"},
      {"pkzip25.exe", "https://parvenza.net/x?a=1&b=2",
       "PKZIP25.EXE https://parvenza.net/x?a=1&b=2"},
      // A name with blanks is quoted so the child reads it as one argument.
      {"my browser.exe", "https://a/b", "\"MY BROWSER.EXE\" https://a/b"},
      // Upper case by the system's rules, not only for ASCII.
      {"архив.exe", "-add a.txt", "АРХИВ.EXE -add a.txt"},
      {"архив.exe", "Архив.EXE -add a.txt", "Архив.EXE -add a.txt"},
  };
  std::string workDir = dir_ + "\\рабочая папка";
  ASSERT_TRUE(CreateDirectoryW(Long(workDir).c_str(), nullptr));
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " / " + c.params);
    std::string exe = CopyChild(c.program);
    std::string reportPath = dir_ + "\\report" + std::to_string(++row) + ".txt";
    EnvVar report(L"PV_CHILD_REPORT", reportPath);

    DWORD pid = 0, tid = 0;
    KernelHandle process, thread;
    ASSERT_TRUE(RunProcess(exe, c.params, workDir, pid, process, tid, thread));
    EXPECT_NE(pid, 0u);
    EXPECT_NE(tid, 0u);
    EXPECT_TRUE(thread);
    EXPECT_EQ(WaitExitCode(process), 7u);  // the handle is the child's own
    Report seen = WaitForReport(reportPath);
    EXPECT_EQ(seen["cmdline"], c.commandLine);
    EXPECT_EQ(seen["cwd"], workDir);
    EXPECT_EQ(seen["pid"], std::to_string(pid));
  }
}

TEST_F(Tamsel, RunProcessWithEmptyWorkDirStartsInTheCurrentFolder) {
  std::string exe = CopyChild("child.exe");
  std::string reportPath = dir_ + "\\report.txt";
  EnvVar report(L"PV_CHILD_REPORT", reportPath);
  wchar_t current[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, current);

  DWORD pid = 0, tid = 0;
  KernelHandle process, thread;
  ASSERT_TRUE(RunProcess(exe, "x", "", pid, process, tid, thread));
  EXPECT_EQ(WaitExitCode(process), 7u);
  EXPECT_EQ(WaitForReport(reportPath)["cwd"], WideToUtf8(std::wstring(current, n)));
}

TEST_F(Tamsel, RunProcessFailureLeavesTheOutValuesAlone) {
  std::string exe = CopyChild("child.exe");
  struct {
    std::string appPath, workDir;
  } cases[] = {
      {dir_ + "\\missing.exe", dir_},
      {exe, dir_ + "\\no such folder"},
      {"", dir_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appPath + " in " + c.workDir);
    HANDLE mine = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                                &mine, 0, FALSE, DUPLICATE_SAME_ACCESS));
    DWORD pid = 0xDEADBEEF, tid = 0xFEEDFACE;
    KernelHandle process(mine), thread;
    EXPECT_FALSE(RunProcess(c.appPath, "-add a.txt", c.workDir, pid, process, tid, thread));
    EXPECT_EQ(pid, 0xDEADBEEFu);
    EXPECT_EQ(tid, 0xFEEDFACEu);
    EXPECT_EQ(process.get(), mine);
    EXPECT_FALSE(thread);
    EXPECT_FALSE(RunProcessSimple(c.appPath, "-add a.txt", c.workDir));
  }
}

// With RunProcess the caller's handle keeps the ended child's process object,
// which shows that the probe would see a handle RunProcessSimple left open.
TEST_F(Tamsel, RunProcessSimpleKeepsNoHandleOfTheChild) {
  std::string exe = CopyChild("child.exe");
  {
    std::string reportPath = dir_ + "\\kept.txt";
    EnvVar report(L"PV_CHILD_REPORT", reportPath);
    DWORD pid = 0, tid = 0;
    KernelHandle process, thread;
    ASSERT_TRUE(RunProcess(exe, "", dir_, pid, process, tid, thread));
    EXPECT_EQ(WaitExitCode(process), 7u);
    EXPECT_FALSE(ProcessObjectGone(pid, 500));
    process.reset();
    thread.reset();
    EXPECT_TRUE(ProcessObjectGone(pid));
  }
  std::string reportPath = dir_ + "\\simple.txt";
  EnvVar report(L"PV_CHILD_REPORT", reportPath);
  ASSERT_TRUE(RunProcessSimple(exe, "https://a/b", dir_));
  Report seen = WaitForReport(reportPath);
  EXPECT_EQ(seen["cmdline"], "CHILD.EXE https://a/b");
  ASSERT_FALSE(seen["pid"].empty());
  EXPECT_TRUE(ProcessObjectGone(std::stoul(seen["pid"])));
}

TEST_F(Tamsel, FindProcessByExeNameAndKillProcess) {
  std::string name = UniqueName("tamsel-find");
  std::string exe = CopyChild(name);
  std::string upper = name;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  std::string reportPath = dir_ + "\\report.txt";
  EnvVar report(L"PV_CHILD_REPORT", reportPath);
  EnvVar stay(L"PV_CHILD_STAY", "20000");
  DWORD pid = 0, tid = 0;
  KernelHandle process, thread;
  ASSERT_TRUE(RunProcess(exe, "", dir_, pid, process, tid, thread));
  // Once it has reported it is fully up (a child ended while its console is
  // still being made leaves that console behind under Wine).
  ASSERT_EQ(WaitForReport(reportPath)["pid"], std::to_string(pid));

  struct {
    std::string exeName;
    bool excludeSelf;
    DWORD expected;
  } cases[] = {
      {name, false, pid},
      {name, true, pid},  // the child is not the caller
      {"  " + name + " \t", false, pid},
      {"\r\n" + name + "\x01", true, pid},
      {upper, false, 0},  // letter case counts
      {name.substr(0, name.size() - 4), false, 0},
      {exe, false, 0},  // the snapshot has file names, not paths
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindProcessByExeName(c.exeName, c.excludeSelf), c.expected)
        << "\"" << c.exeName << "\"";

  EXPECT_TRUE(KillProcess(pid));
  EXPECT_EQ(WaitExitCode(process), 0u);  // ended by force: its own exit code would be 7
  process.reset();
  thread.reset();

  DWORD start = GetTickCount();
  while (FindProcessByExeName(name, false) != 0 && GetTickCount() - start < 5000) Sleep(50);
  EXPECT_EQ(FindProcessByExeName(name, false), 0u);
  ASSERT_TRUE(ProcessObjectGone(pid));
  EXPECT_FALSE(KillProcess(pid));  // no longer there
  EXPECT_FALSE(KillProcess(0));
}

TEST_F(Tamsel, FindProcessByExeNameExcludesTheCaller) {
  std::string exe = CopyChild(UniqueName("tamsel-self"));
  std::string reportPath = dir_ + "\\report.txt";
  EnvVar report(L"PV_CHILD_REPORT", reportPath);
  EnvVar probe(L"PV_CHILD_PROBE", "1");
  DWORD pid = 0, tid = 0;
  KernelHandle process, thread;
  ASSERT_TRUE(RunProcess(exe, "", dir_, pid, process, tid, thread));
  EXPECT_EQ(WaitExitCode(process), 7u);
  Report seen = WaitForReport(reportPath);
  EXPECT_EQ(seen["findself"], "0");  // the child is the only one of its name
  EXPECT_EQ(seen["findany"], std::to_string(pid));
}

struct LinkCase {
  const char* target;
  const char* arguments;
  const char* linkName;
  const char* workDir;
};

TEST_F(Tamsel, CreateShellLinkNamesTheLinkAfterItsTarget) {
  const LinkCase cases[] = {
      {"C:\\A\\b.exe", "", "b.lnk", "C:\\A\\"},
      {"C:\\A\\b", "-x", "b.lnk", "C:\\A\\"},
      {"C:\\A.d\\b", "", "b.lnk", "C:\\A.d\\"},
      {"C:\\A\\b.tar.gz", "one two", "b.tar.lnk", "C:\\A\\"},
      {"PVSnap.exe", "", "PVSnap.lnk", ""},  // no folder part: no working folder
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string linkDir = dir_ + "\\" + std::to_string(++row);
    ASSERT_TRUE(CreateDirectoryW(Long(linkDir).c_str(), nullptr));
    std::string linkPath;
    EXPECT_TRUE(CreateShellLink(c.target, linkDir, c.arguments, linkPath, false));
    EXPECT_EQ(linkPath, linkDir + "\\" + c.linkName);
    LinkFields link = ReadLink(linkPath);
    ASSERT_TRUE(link.loaded);
    if (std::string(c.workDir).empty())
      EXPECT_EQ(link.target.substr(link.target.find_last_of('\\') + 1), c.target);
    else
      EXPECT_EQ(link.target, c.target);
    EXPECT_EQ(link.arguments, c.arguments);
    EXPECT_EQ(link.workDir, c.workDir);
  }
}

// Wine keeps the target's path text only in the 8-bit code page, so a Russian
// target is checked through the link's item list, which is what the shell
// starts; that needs a target that exists.
TEST_F(Tamsel, CreateShellLinkKeepsRussianTexts) {
  std::string folder = dir_ + "\\Программы";
  ASSERT_TRUE(CreateDirectoryW(Long(folder).c_str(), nullptr));
  std::string target = folder + "\\снимок.exe";
  ASSERT_TRUE(WriteText(target, "MZ"));
  std::string linkPath;
  EXPECT_TRUE(CreateShellLink(target, dir_, "--тихо «файл»", linkPath, false));
  EXPECT_EQ(linkPath, dir_ + "\\снимок.lnk");
  LinkFields link = ReadLink(linkPath);
  ASSERT_TRUE(link.loaded);
  EXPECT_EQ(link.idListPath, target);
  EXPECT_EQ(link.arguments, "--тихо «файл»");
  EXPECT_EQ(link.workDir, folder + "\\");
}

TEST_F(Tamsel, CreateShellLinkOverwritesOnlyWhenAsked) {
  std::string inTheWay = dir_ + "\\b.lnk";
  ASSERT_TRUE(WriteText(inTheWay, "keep me"));

  std::string linkPath;
  EXPECT_FALSE(CreateShellLink("C:\\A\\b.exe", dir_, "", linkPath, false));
  EXPECT_EQ(linkPath, inTheWay);  // filled in although nothing was written
  EXPECT_EQ(ReadText(inTheWay), "keep me");

  EXPECT_TRUE(CreateShellLink("C:\\A\\b.exe", "ignored", "-y", linkPath, true));
  LinkFields link = ReadLink(inTheWay);
  ASSERT_TRUE(link.loaded);
  EXPECT_EQ(link.target, "C:\\A\\b.exe");
  EXPECT_EQ(link.arguments, "-y");
}

TEST_F(Tamsel, CreateShellLinkUsesAGivenLinkPathAsItIs) {
  std::string linkPath = dir_ + "\\my shortcut.lnk";
  EXPECT_TRUE(CreateShellLink("C:\\A\\b.exe", "Z:\\no\\such\\folder", "", linkPath, false));
  EXPECT_EQ(linkPath, dir_ + "\\my shortcut.lnk");
  EXPECT_TRUE(ReadLink(linkPath).loaded);
  EXPECT_FALSE(Exists(dir_ + "\\b.lnk"));
}

TEST_F(Tamsel, CreateShellLinkLeavesWhatItCannotReplace) {
  // A folder at the link path is no file to delete; a read-only file cannot be.
  std::string folder = dir_ + "\\b.lnk";
  ASSERT_TRUE(CreateDirectoryW(Long(folder).c_str(), nullptr));
  std::string linkPath = folder;
  EXPECT_FALSE(CreateShellLink("C:\\A\\b.exe", dir_, "", linkPath, true));
  EXPECT_TRUE(GetFileAttributesW(Long(folder).c_str()) & FILE_ATTRIBUTE_DIRECTORY);

  std::string readOnly = dir_ + "\\c.lnk";
  ASSERT_TRUE(WriteText(readOnly, "keep me"));
  ASSERT_TRUE(SetFileAttributesW(Long(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  linkPath.clear();
  EXPECT_FALSE(CreateShellLink("C:\\A\\c.exe", dir_, "", linkPath, true));
  EXPECT_EQ(ReadText(readOnly), "keep me");
}

// The routine's own CoInitialize is undone once: afterwards the thread is in
// the state it was in, with or without COM set up by the caller.
TEST_F(Tamsel, CreateShellLinkLeavesCOMAsItFoundIt) {
  std::string dir = dir_;
  HRESULT fresh = E_FAIL, nested = E_FAIL, afterNested = E_FAIL;
  bool created = false;
  std::thread worker([&] {
    std::string linkPath;
    created = CreateShellLink("C:\\A\\b.exe", dir, "", linkPath, true);
    fresh = CoInitialize(nullptr);  // S_OK: nothing was left initialised
    linkPath.clear();
    nested = CreateShellLink("C:\\A\\b.exe", dir, "", linkPath, true) ? S_OK : E_FAIL;
    CoUninitialize();
    afterNested = CoInitialize(nullptr);  // S_OK again: the nesting was undone
    if (SUCCEEDED(afterNested)) CoUninitialize();
  });
  worker.join();
  EXPECT_TRUE(created);
  EXPECT_EQ(fresh, S_OK);
  EXPECT_EQ(nested, S_OK);
  EXPECT_EQ(afterNested, S_OK);
}

// Stands in for the shell's link object in this process: it either refuses to
// make one or hands out an object without IPersistFile. Only the IUnknown part
// of that object is reached before the error, so it implements nothing else.
class FakeLinkObject : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
  long refs = 1;  // the test's own
};

class FakeLinkFactory : public IClassFactory {
 public:
  explicit FakeLinkFactory(HRESULT result) : result_(result) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
    *out = nullptr;
    if (FAILED(result_)) return result_;
    object.AddRef();
    *out = &object;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  FakeLinkObject object;

 private:
  HRESULT result_;
};

// The error reaches the caller as EOleSysError, after the interfaces it got are
// released and its COM initialisation is undone.
TEST_F(Tamsel, CreateShellLinkThrowsWhenTheLinkObjectCannotBeHad) {
  struct {
    HRESULT create;
    HRESULT expected;
  } cases[] = {
      {E_OUTOFMEMORY, E_OUTOFMEMORY},  // no object
      {S_OK, E_NOINTERFACE},           // an object without IPersistFile
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeLinkFactory factory(c.create);
    HRESULT thrown = S_OK, afterwards = E_FAIL;
    std::string linkPath;
    std::thread worker([&] {
      CoInitialize(nullptr);
      DWORD cookie = 0;
      if (FAILED(CoRegisterClassObject(CLSID_ShellLink, &factory, CLSCTX_INPROC_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie)))
        return;
      try {
        CreateShellLink("C:\\A\\b.exe", dir_, "", linkPath, true);
      } catch (const EOleSysError& e) {
        thrown = e.ErrorCode;
        EXPECT_STRNE(e.what(), "");
      }
      CoRevokeClassObject(cookie);
      CoUninitialize();
      afterwards = CoInitialize(nullptr);
      if (SUCCEEDED(afterwards)) CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(thrown, c.expected);
    EXPECT_EQ(factory.object.refs, 1);  // everything it was handed, released
    EXPECT_EQ(afterwards, S_OK);
    EXPECT_EQ(linkPath, "");
    EXPECT_FALSE(Exists(dir_ + "\\b.lnk"));
  }
}

}  // namespace
