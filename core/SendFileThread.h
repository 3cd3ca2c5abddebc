#pragma once
// The upload worker: one object per upload job. It posts one file over HTTPS
// as multipart/form-data, reports start, progress and outcome in the main
// thread through its four event slots, then releases what it built and, when
// asked, deletes the file.
#include <cstdint>
#include <functional>
#include <string>

#include "HttpReader.h"
#include "Thread.h"

class THttpClient;
class TMultipartStream;
class TTlsHandler;

// Each slot holds a form's method bound to that form, e.g.
// `[this] { UploadStarted(); }`; an empty slot is skipped.
using TSendFileStartEvent = std::function<void()>;
using TSendFileWorkBeginEvent =
    std::function<void(TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
using TSendFileWorkEvent = std::function<void(TWorkMode AWorkMode, std::int64_t AWorkCount)>;
using TSendFileDoneEvent =
    std::function<void(std::int32_t AResponseCode, std::string AResponseBody)>;

class TSendFileThread : public TThread {
 public:
  // Work state: the last transfer event's direction and count.
  TWorkMode FWorkMode = wmRead;
  std::int64_t FWorkValue = 0;
  // Results, set by Execute before the done event.
  std::string FResponseBody;
  std::int32_t FResponseCode = 0;
  // Inputs, filled before Resume() and only read by the worker afterwards.
  std::string FUrl;
  std::string FFileName;
  std::string FFieldName;
  bool FUseProxy = false;
  std::string FProxyIP;
  std::int32_t FProxyPort = 0;
  std::string FProxyLogin;
  std::string FProxyPassword;
  bool FDeleteAfterSend = false;

  TSendFileStartEvent OnStart;
  TSendFileDoneEvent OnDone;
  TSendFileWorkBeginEvent OnWorkBegin;
  TSendFileWorkEvent OnWork;

 protected:
  void Execute() override;

 private:
  // Main thread, through Synchronize.
  void DoStart();
  void DoWorkBegin();
  // Runs after the worker has gone on, so it gets the event's values.
  void DoWork(TWorkMode AWorkMode, std::int64_t AWorkCount);
  void DoDone();
  // Worker thread: the HTTP client's transfer events.
  void HTTPWorkBegin(TWorkMode AWorkMode, std::int64_t AWorkCountMax);
  void HTTPWork(TWorkMode AWorkMode, std::int64_t AWorkCount);
  // Releases the request objects (client, TLS handler, body stream, in that
  // order) and deletes the file when asked.
  void FreeAndDelete(THttpClient*& http, TTlsHandler*& ssl, TMultipartStream*& stream);
};
