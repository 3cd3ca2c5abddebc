#include "NetTest.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "Multipart.h"
#include "SocketTls.h"

#ifdef _WIN32
// winsock2.h must come before windows.h
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "Text.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The folders this process made, removed with what is left in them when it
// ends, so that a case that fails midway leaves nothing behind either.
class TMadeFolders {
 public:
  void Add(const std::string& dir) {
    std::lock_guard<std::mutex> hold(lock_);
    made_.push_back(dir);
  }
  ~TMadeFolders() {
    for (const std::string& dir : made_) {
      std::error_code ignored;
      std::filesystem::remove_all(reinterpret_cast<const char8_t*>(dir.c_str()), ignored);
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::string> made_;
};

TMadeFolders g_made;

std::string TempFolder() {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::string dir = WideToUtf8(base) + "pvnet-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(counter++);
  CreateDirectoryW(Utf8ToWide(dir).c_str(), nullptr);
  g_made.Add(dir);
  return dir + "\\";
#else
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pvnet-" + std::to_string(getpid()) +
                    "-" + std::to_string(counter++);
  mkdir(dir.c_str(), 0700);
  g_made.Add(dir);
  return dir + "/";
#endif
}

}  // namespace

std::string WriteTempFile(const std::string& name, const std::string& content) {
  std::string path = TempFolder() + name;
#ifdef _WIN32
  // The wide call keeps non-ASCII names intact, and binary mode stops "\n" in the content from
  // becoming "\r\n", which would change the expected body size.
  FILE* f = _wfopen(Utf8ToWide(path).c_str(), L"wb");
#else
  FILE* f = std::fopen(path.c_str(), "wb");
#endif
  if (f) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  return path;
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
#endif
}

void RemoveFile(const std::string& path) {
  DeleteLocalFile(path);
}

std::string EventText(bool begin, TWorkMode mode, std::int64_t count) {
  return std::string(begin ? "begin " : "") + (mode == wmWrite ? "write " : "read ") +
         std::to_string(count);
}

TPostResult PostFile(const std::string& url, const std::string& file, const std::string& field,
                     const TProxyParams& proxy, unsigned timeoutMs) {
  // Declared outside the try blocks, so whatever was recorded before an exception is still
  // returned.
  TPostResult result;
  try {
    TMultipartStream stream(kBoundary);
    // Declared before the client, which keeps a pointer to it, so it is destroyed after the
    // client.
    TTlsHandler tls;
    THttpClient http;
    http.IOHandler = &tls;
    http.Accept = "text/html, */*";
    http.UserAgent = "Mozilla/5.0 Compatible";
    http.ProxyParams = proxy;
    http.Timeout = timeoutMs;
    http.OnWorkBegin = [&](TWorkMode m, std::int64_t n) {
      result.Events.push_back(EventText(true, m, n));
    };
    http.OnWork = [&](TWorkMode m, std::int64_t n) {
      result.Events.push_back(EventText(false, m, n));
    };
    stream.AddFile(field, file, "application/octet-stream");
    // The inner try lets the response code be read even when the post throws. Text then stays
    // empty, while a failure before this point, as in AddFile, leaves Code at -1.
    try {
      result.Text = http.Post(url, stream);
    } catch (...) {
    }
    result.Code = http.ResponseCode;
  } catch (...) {
  }
  return result;
}

std::string ExpectedPost(std::uint16_t port, const std::string& pathAndQuery,
                         const std::string& field, const std::string& quotedName,
                         const std::string& content) {
  // Built first because Content-Length must count the part headers and both boundary lines, not
  // just the content.
  std::string body =
      "--" + kBoundary + "\r\n" + "Content-Disposition: form-data; name=\"" + field +
      "\"; filename=\"" + quotedName + "\"\r\n" + "Content-Type: application/octet-stream\r\n" +
      "Content-Transfer-Encoding: binary\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
  return "POST " + pathAndQuery + " HTTP/1.0\r\n" +
         "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" +
         "Host: localhost:" + std::to_string(port) + "\r\n" + "Accept: text/html, */*\r\n" +
         "Accept-Encoding: identity\r\n" + "User-Agent: Mozilla/5.0 Compatible\r\n\r\n" + body;
}

std::string ExpectedConnect(std::uint16_t port, const std::string& authorization) {
  const std::string target = "localhost:" + std::to_string(port);
  return "CONNECT " + target + " HTTP/1.0\r\n" + "Pragma: no-cache\r\n" +
         "Proxy-Connection: keep-alive\r\n" + "Host: " + target + "\r\n" +
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n" +
         "User-Agent: Mozilla/5.0 Compatible\r\n" +
         (authorization.empty() ? "" : "Proxy-Authorization: " + authorization + "\r\n") + "\r\n";
}

// A body of 100,000 bytes gives "begin write 100000", then 32768, 65536, 98304 and 100000. An
// exact multiple of the block adds no extra event, and size 0 gives the begin event alone.
std::vector<std::string> WriteEvents(std::int64_t size) {
  std::vector<std::string> events{EventText(true, wmWrite, size)};
  for (std::int64_t sent = 0; sent < size;) {
    sent = std::min<std::int64_t>(sent + 32768, size);
    events.push_back(EventText(false, wmWrite, sent));
  }
  return events;
}
