#pragma once
// The files that a command line names, in the order they are packed, with the
// names they get in the archive.
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

bool IsSeparator(wchar_t c);
bool EqualNoCase(const std::wstring& a, const std::wstring& b);
std::wstring FullPath(const std::wstring& path);
std::wstring CurrentFolder();

// The entry name: relative to the current folder when the file lies inside it,
// otherwise the full path without its root; always with forward slashes.
std::string EntryName(const std::wstring& file, const std::wstring& current);

// What the folder listing already tells of a file, so that packing it needs
// no more calls than its open, its size and its reads.
struct Entry {
  std::wstring path;  // full path of the file on disk
  std::string name;   // UTF-8 name inside the archive
  DWORD attributes;
  FILETIME written;
  // As listed, which can be stale: it only tells whether the file is likely
  // large. What is packed goes by the open file's size.
  ULONGLONG size;
};

class Collector {
 public:
  explicit Collector(std::wstring current) : current_(std::move(current)) {}

  // A file, a folder, or FOLDER\*.*; throws a Failure for a bad one.
  void AddItem(const std::wstring& item);

  // The files in order; the collector is spent afterwards.
  std::vector<Entry> Take();

 private:
  void AddFile(const std::wstring& full, DWORD attributes, const FILETIME& written, ULONGLONG size);
  void AddFolder(const std::wstring& folder);

  std::wstring current_;
  std::vector<Entry> entries_;
  std::unordered_map<std::wstring, size_t> seen_;  // upper-case name -> its entry
  // The folders entered: volume serial number and file index. A link back to
  // an ancestor, or a second way to a folder, is not entered again.
  std::set<std::array<DWORD, 3>> folders_;
};
