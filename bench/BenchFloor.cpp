// The packing benchmark's floor: what any archiver pays under Wine before it
// deflates a byte. Lists FOLDER as pkzip25 does, then opens each file, reads it
// to its end in 1 MiB blocks and closes it, on THREADS threads that take the
// files in turn. Writes nothing; exits 0 when every file gave as many bytes as
// its listing said, 1 otherwise (the first failure on stderr).
// Usage: bench_floor FOLDER [THREADS=1]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/Handle.h"

namespace {

struct File {
  std::wstring path;
  ULONGLONG size;
};

std::atomic<bool> failed{false};

void Fail(const std::wstring& what, const std::wstring& path) {
  if (!failed.exchange(true))
    std::fwprintf(stderr, L"%ls %ls: error %lu\n", what.c_str(), path.c_str(), GetLastError());
}

// Each folder's files in name order, then its subfolders in name order: the
// order in which pkzip25 reads them.
void List(const std::wstring& folder, std::vector<File>& files) {
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!find) return Fail(L"cannot list", folder);
  size_t first = files.size();
  std::vector<std::wstring> folders;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back(folder + L"\\" + name);
    else
      files.push_back({folder + L"\\" + name,
                       (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
  } while (FindNextFileW(find.get(), &found));
  find.reset();
  std::sort(files.begin() + first, files.end(),
            [](const File& a, const File& b) { return a.path < b.path; });
  std::sort(folders.begin(), folders.end());
  for (const std::wstring& sub : folders) List(sub, files);
}

void Read(const File& file, std::vector<char>& block) {
  FileHandle handle(CreateFileW(file.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle) return Fail(L"cannot open", file.path);
  ULONGLONG total = 0;
  DWORD got = 0;
  do {  // a short read is the end, as pkzip25 takes it
    if (!ReadFile(handle.get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr))
      return Fail(L"cannot read", file.path);
    total += got;
  } while (got == block.size());
  if (total != file.size) {
    SetLastError(ERROR_FILE_INVALID);
    Fail(L"size changed:", file.path);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: bench_floor FOLDER [THREADS=1]\n", stderr);
    return 2;
  }
  std::wstring folder = argv[1];
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  int threads = argc == 3 ? std::max(1, _wtoi(argv[2])) : 1;

  std::vector<File> files;
  List(folder, files);
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<char> block(1 << 20);
    for (size_t i; !failed && (i = next++) < files.size();) Read(files[i], block);
  };
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back(work);
  work();  // the main thread is one of them
  for (std::thread& worker : workers) worker.join();
  return failed ? 1 : 0;
}
