#include "SendFileThread.h"

#include "HttpClient.h"
#include "Multipart.h"
#include "SocketTls.h"
#include "TamselUtils.h"

void TSendFileThread::Execute() {
  struct TThreadEnd {
    ~TThreadEnd() { ReleaseTlsThreadState(); }
  } threadEnd;  // after the clean-up below, whatever way Execute ends
  TMultipartStream* stream = nullptr;
  TTlsHandler* ssl = nullptr;
  THttpClient* http = nullptr;
  // A handler that raises must not leave the file open or on disk: release
  // and delete first, then the error goes on its way.
  try {
    Synchronize([this] { DoStart(); });

    // Every failure of building or posting ends here: the job then reports
    // the status code it has (-1 without a status line) and an empty text.
    try {
      stream = new TMultipartStream();
      ssl = new TTlsHandler();
      http = new THttpClient();
      http->IOHandler = ssl;
      http->Accept = "text/html, */*";
      http->UserAgent = "Mozilla/5.0 Compatible";
      if (FUseProxy) {
        http->ProxyParams.ProxyServer = FProxyIP;
        http->ProxyParams.ProxyPort = FProxyPort;
        http->ProxyParams.ProxyUsername = FProxyLogin;
        http->ProxyParams.ProxyPassword = FProxyPassword;
      }
      http->OnWorkBegin = [this](TWorkMode mode, std::int64_t max) { HTTPWorkBegin(mode, max); };
      http->OnWork = [this](TWorkMode mode, std::int64_t count) { HTTPWork(mode, count); };
      stream->AddFile(FFieldName, FFileName, "application/octet-stream");
      FResponseBody = http->Post(FUrl, *stream);
    } catch (...) {
    }
    FResponseCode = http != nullptr ? http->ResponseCode : -1;

    Synchronize([this] { DoDone(); });
  } catch (...) {
    FreeAndDelete(http, ssl, stream);
    throw;
  }
  FreeAndDelete(http, ssl, stream);
}

void TSendFileThread::DoStart() {
  if (OnStart) OnStart();
}

void TSendFileThread::DoWorkBegin() {
  if (OnWorkBegin) OnWorkBegin(FWorkMode, FWorkValue);
}

void TSendFileThread::DoWork(TWorkMode AWorkMode, std::int64_t AWorkCount) {
  if (OnWork) OnWork(AWorkMode, AWorkCount);
}

void TSendFileThread::DoDone() {
  if (OnDone) OnDone(FResponseCode, FResponseBody);
}

void TSendFileThread::HTTPWorkBegin(TWorkMode AWorkMode, std::int64_t AWorkCountMax) {
  FWorkMode = AWorkMode;
  FWorkValue = AWorkCountMax;
  Synchronize([this] { DoWorkBegin(); });
}

void TSendFileThread::HTTPWork(TWorkMode AWorkMode, std::int64_t AWorkCount) {
  FWorkMode = AWorkMode;
  FWorkValue = AWorkCount;
  // Not waited for: a round trip to the main thread per 32 KiB block would
  // set the pace of the upload. The calls keep their order, and the done
  // event, synchronised, comes after all of them.
  Queue([this, AWorkMode, AWorkCount] { DoWork(AWorkMode, AWorkCount); });
}

void TSendFileThread::FreeAndDelete(THttpClient*& http, TTlsHandler*& ssl,
                                    TMultipartStream*& stream) {
  FreeObject(http);
  FreeObject(ssl);
  FreeObject(stream);                                // closes the file
  if (FDeleteAfterSend) DeleteLocalFile(FFileName);  // a failure is of no interest
}
