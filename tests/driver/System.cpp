// Clipboard, certificate store and process commands.
#include "Driver.h"
// These need windows.h first.
#include <psapi.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// The clipboard may be held by another program for a moment.
bool OpenClipboardWithin(DWORD timeoutMs) {
  // OpenClipboard fails at once while another window has the clipboard open, so the attempt is
  // repeated until it succeeds or the time is up. After true the clipboard belongs to this process
  // and has to be closed again, which the commands leave to ClipboardCloser.
  return WaitFor(timeoutMs, [] { return OpenClipboard(nullptr) != FALSE; });
}

// Declare it only after the clipboard was opened. From then on each return path closes it, the
// failure returns in CmdSetClipboard included; left open, it would stay locked for other programs.
struct ClipboardCloser {
  ~ClipboardCloser() { CloseClipboard(); }
};

// Takes the result of the open call directly, so the store may be null and the destructor has to
// test for it. The callers check the store only after this object exists.
struct StoreCloser {
  HCERTSTORE store;
  ~StoreCloser() {
    if (store) CertCloseStore(store, 0);
  }
};

std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  // Two digits and the terminator. The zero padding keeps each byte two characters wide: 0x0a
  // gives "0a", so the reader can split the string again.
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

}  // namespace

int CmdClipboard(const Args& a) {
  if (!OpenClipboardWithin(static_cast<DWORD>(a.OptNum(L"--timeout", 3000)))) {
    Err("clipboard is busy");
    return kFailed;
  }
  ClipboardCloser closer;
  std::string formats;
  // Passing 0 asks for the first format, passing a format asks for the one after it, and 0 comes
  // back at the end. This works only while the clipboard is open. Formats that the system can
  // convert to are listed as well.
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) {
    if (!formats.empty()) formats += ',';
    formats += std::to_string(f);
  }
  // The word null stays when there is no such text, so the JSON tells a missing format from an
  // empty text, which gives "".
  std::string text = "null";
  // The handle still belongs to the clipboard: it is locked for reading and unlocked, but must not
  // be freed here.
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      // The block can be larger than the text, and a terminator is not guaranteed. The size bounds
      // the scan, which stops at the first zero or at the end of the block.
      size_t max = GlobalSize(h) / sizeof(wchar_t);
      size_t n = 0;
      while (n < max && p[n]) ++n;
      text = JsonString(std::wstring(p, n));
      GlobalUnlock(h);
    }
  }
  // The 8-bit form as bytes, to check what a program put there itself.
  std::string ansi = "null";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (auto* p = static_cast<const BYTE*>(GlobalLock(h))) {
      size_t max = GlobalSize(h), n = 0;
      while (n < max && p[n]) ++n;
      ansi = '"';
      ansi += Hex(p, n);
      ansi += '"';
      GlobalUnlock(h);
    }
  }
  OutLine("{\"text\":" + text + ",\"ansi_hex\":" + ansi + ",\"formats\":[" + formats + "]}");
  return kOk;
}

int CmdSetClipboard(const Args& a) {
  if (!OpenClipboardWithin(3000)) {
    Err("clipboard is busy");
    return kFailed;
  }
  ClipboardCloser closer;
  // Runs in both modes: with --empty this is the whole job, otherwise it clears the old formats so
  // that none of them remains beside the new text.
  EmptyClipboard();
  if (!a.Has(L"--empty")) {
    std::wstring text = a.Text(0);
    // Exactly the text and its terminator: Wine converts the whole block.
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    // SetClipboardData wants movable global memory, so the text cannot be handed over from the
    // string itself.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!mem) return kFailed;
    memcpy(GlobalLock(mem), text.c_str(), bytes);
    GlobalUnlock(mem);
    // On success the system takes over the block, and freeing it here would damage the clipboard.
    // Only after a failure is it still ours to free.
    if (!SetClipboardData(CF_UNICODETEXT, mem)) {
      GlobalFree(mem);
      Err("SetClipboardData failed");
      return kFailed;
    }
  }
  OutLine("ok");
  return kOk;
}

// Accepts a certificate as PEM or DER and puts it into the machine-wide ROOT store. Writing there
// needs administrator rights; without them one of the store calls fails and its error number is
// printed.
int CmdAddRoot(const Args& a) {
  std::wstring path = a.Text(0);
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One test covers a file that cannot be opened and one that is empty, since both leave no bytes.
  if (data.empty()) {
    Err("cannot read " + ToUtf8(path));
    return kFailed;
  }
  std::vector<BYTE> der(data.begin(), data.end());
  // Without this marker the bytes are passed on unchanged as DER.
  if (data.find("-----BEGIN") != std::string::npos) {
    DWORD n = 0;
    // The first call has no buffer and only reports the decoded size in n. The second, after the
    // resize, does the decoding.
    if (!CryptStringToBinaryA(data.c_str(), static_cast<DWORD>(data.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr)) {
      Err("not a PEM certificate");
      return kFailed;
    }
    der.resize(n);
    CryptStringToBinaryA(data.c_str(), static_cast<DWORD>(data.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &n, nullptr, nullptr);
  }
  StoreCloser s{
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT")};
  if (!s.store) {
    Err("cannot open the local machine ROOT store: " + std::to_string(GetLastError()));
    return kFailed;
  }
  // With REPLACE_EXISTING, adding the same certificate a second time succeeds, so the command can
  // be repeated.
  if (!CertAddEncodedCertificateToStore(s.store, X509_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()),
                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    Err("CertAddEncodedCertificateToStore failed: " + std::to_string(GetLastError()));
    return kFailed;
  }
  OutLine("ok");
  return kOk;
}

int CmdRoots(const Args& a) {
  // Default: the store the programs open (CertOpenSystemStore "ROOT").
  StoreCloser s{a.Has(L"--machine")
                    ? CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG,
                                    L"ROOT")
                    : CertOpenSystemStoreW(0, L"ROOT")};
  if (!s.store) {
    Err("cannot open the ROOT store");
    return kFailed;
  }
  std::string j = "[";
  // Each call frees the context passed to it, so the loop needs no release of its own. Leaving it
  // early would require CertFreeCertificateContext on c.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s.store, nullptr); c;
       c = CertEnumCertificatesInStore(s.store, c)) {
    wchar_t name[512] = {};
    CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
    BYTE hash[20];
    // In: the room in hash; out: the bytes written. A SHA-1 value fills all 20 and prints as 40
    // hex digits.
    DWORD n = sizeof hash;
    CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &n);
    // A length above 1 means that an entry already follows the opening bracket, so only then is a
    // comma due.
    if (j.size() > 1) j += ",\n";
    j += "{\"name\":" + JsonString(name) + ",\"sha1\":\"" + Hex(hash, n) + "\"}";
  }
  OutLine(j + "]");
  return kOk;
}

int CmdProcs(const Args&) {
  // This call reports failure as INVALID_HANDLE_VALUE, not as null like OpenProcess.
  FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return kFailed;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the size is filled in beforehand.
  e.dwSize = sizeof e;
  std::string j = "[";
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (j.size() > 1) j += ",\n";
    j += "{\"pid\":" + std::to_string(e.th32ProcessID) +
         ",\"ppid\":" + std::to_string(e.th32ParentProcessID) +
         ",\"exe\":" + JsonString(e.szExeFile) + "}";
  }
  OutLine(j + "]");
  return kOk;
}

int CmdWaitExit(const Args& a) {
  DWORD pid = static_cast<DWORD>(a.Num(0));
  // SYNCHRONIZE is needed for the wait, the query right for the exit code. The open handle also
  // keeps the process object alive, so the code can still be read after the process has ended.
  KernelHandle p(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!p) {
    Err("no such process");
    return kNotFound;
  }
  DWORD timeout = static_cast<DWORD>(a.OptNum(L"--timeout", 10000));
  if (WaitForSingleObject(p.get(), timeout) != WAIT_OBJECT_0) {
    Err("still running");
    return kNotFound;
  }
  DWORD code = 0;
  GetExitCodeProcess(p.get(), &code);
  OutLine(std::to_string(code));
  return kOk;
}

int CmdTerminate(const Args& a) {
  DWORD pid = static_cast<DWORD>(a.Num(0));
  // The exit code is optional and defaults to 1, which a waiting parent can tell from the usual 0
  // for success.
  UINT code = a.Count() > 1 ? static_cast<UINT>(a.Num(1)) : 1;
  KernelHandle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!p) {
    Err("no such process");
    return kNotFound;
  }
  if (!TerminateProcess(p.get(), code)) return kFailed;
  // TerminateProcess only starts the ending. The wait, at most 5 seconds, gives the process time
  // to be gone before "ok" is printed.
  WaitForSingleObject(p.get(), 5000);
  OutLine("ok");
  return kOk;
}

// Starts a program the way PVPost starts its archiver: in a console of its own,
// its upper-case file name in front of the parameters. Prints "pid N" at once
// and "exit N" at its end. With --hold-output its output goes into a pipe that
// nobody reads, so it stops at its first full write and stays there.
int CmdStartConsole(const Args& a) {
  std::wstring folder = a.Text(0), program = a.Text(1);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is the
  // name. "C:\tools\pack.exe" gives "pack.exe", which the next line turns into "PACK.EXE".
  std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
  CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  std::wstring commandLine = name + L" " + a.Text(2);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // unread must live until the function returns. If the read end were closed, the program's writes
  // would fail instead of blocking.
  KernelHandle unread, output;
  if (a.Has(L"--hold-output")) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 4096)) return kFailed;
    unread.reset(r);
    output.reset(w);
    // Both ends were created inheritable. The child is to get only the write end, so the read end
    // is taken out again.
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = w;
  }
  PROCESS_INFORMATION info{};
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // CreateProcessW may write into the command line, hence the modifiable buffer. Handles are
  // inherited only when there is a pipe to pass on.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, output ? TRUE : FALSE,
                      CREATE_NEW_CONSOLE, nullptr, folder.c_str(), &startup, &info)) {
    Err("cannot start the program: error " + std::to_string(GetLastError()));
    return kFailed;
  }
  KernelHandle process(info.hProcess), thread(info.hThread);
  // The child has its own copy of the write end by now, so the driver's copy is closed.
  output.reset();
  OutLine("pid " + std::to_string(info.dwProcessId));
  // Looked at every 100 ms, as PVPost waits for its archiver.
  const ULONGLONG deadline = GetTickCount64() + a.OptNum(L"--timeout", 120000);
  SIZE_T peak = 0;
  for (;;) {
    // Sampled before the wait, so even a program that ends within the first 100 ms is normally
    // measured. The system's peak value covers the whole run so far, and a failed query keeps the
    // last one.
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(process.get(), &counters, sizeof counters))
      peak = std::max(peak, counters.PeakWorkingSetSize);
    if (WaitForSingleObject(process.get(), 100) != WAIT_TIMEOUT) break;
    // Only the waiting ends here; the program is left running, and its pid has already been
    // printed.
    if (GetTickCount64() >= deadline) {
      Err("still running");
      return kNotFound;
    }
  }
  // The wait returns as soon as the process ends, so the 100 ms step does not round the measured
  // time.
  QueryPerformanceCounter(&end);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  OutLine("exit " + std::to_string(code));
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "seconds %.3f",
                static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
  OutLine(seconds);
  OutLine("peak_kib " + std::to_string(peak / 1024));
  return kOk;
}
