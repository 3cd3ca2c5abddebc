// The upload worker as the programs use it: events in the main thread (a
// queue the test pumps), in order, and the file's fate after the done event.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "NetTest.h"
#include "QueueSync.h"
#include "ScriptServer.h"
#include "SendFileThread.h"
#include "TestCerts.h"

namespace {

const std::string kLink = "https://parvenza.net/x1";
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 23\r\n\r\n" + kLink;

TScriptServer::Script Service(const std::string& reply = kOk) {
  return [reply](TServerConn& conn, int) {
    if (!conn.StartTls(TestCerts().Localhost)) return;
    conn.ReadRequest();
    conn.Send(reply);
  };
}

// One job with every slot recording into `events`, run in this thread's
// queue the way a form's handlers would be.
struct TJob {
  TSendFileThread* thread = new TSendFileThread;
  std::vector<std::string> events;
  std::thread::id mainThread = std::this_thread::get_id();
  bool offMainThread = false;
  bool done = false;
  bool fileThereAtDone = false;

  explicit TJob(const std::string& url, const std::string& file) {
    SetSynchronizer(QueueSynchronize);
    thread->FUrl = url;
    thread->FFileName = file;
    thread->FFieldName = "userfile";
    thread->OnStart = [this] { Record("start"); };
    thread->OnWorkBegin = [this](TWorkMode m, std::int64_t n) { Record(EventText(true, m, n)); };
    thread->OnWork = [this](TWorkMode m, std::int64_t n) { Record(EventText(false, m, n)); };
    thread->OnDone = [this](std::int32_t code, std::string body) {
      Record("done " + std::to_string(code) + " " + body);
      fileThereAtDone = FileExists(this->thread->FFileName);
      done = true;
    };
  }
  ~TJob() { delete thread; }

  void Record(const std::string& e) {
    if (std::this_thread::get_id() != mainThread) offMainThread = true;
    events.push_back(e);
  }

  // Runs the job to its end: true when the done event came in time.
  bool Run() {
    thread->Resume();
    bool ok = PumpUntil([this] { return done; });
    if (ok) thread->WaitFor();
    return ok;
  }
};

std::string Url(std::uint16_t port) {
  return "https://localhost:" + std::to_string(port) + "/app.php";
}

TEST(Worker, SuccessDeliversEveryEventInOrder) {
  std::string file = WriteTempFile("w.png", "abc");
  TScriptServer server(Service());
  TJob job(Url(server.Port()), file);
  ASSERT_TRUE(job.Run());
  std::int64_t size = static_cast<std::int64_t>(
      ExpectedPost(1, "/", "userfile", "w.png", "abc").size() -
      ExpectedPost(1, "/", "userfile", "w.png", "abc").find("\r\n\r\n") - 4);
  std::vector<std::string> expected{"start"};
  for (const auto& e : WriteEvents(size)) expected.push_back(e);
  expected.insert(expected.end(), {"begin read 23", "read 23", "done 200 " + kLink});
  EXPECT_EQ(job.events, expected);
  EXPECT_FALSE(job.offMainThread);
  EXPECT_TRUE(FileExists(file)) << "kept when not asked to delete";
  RemoveFile(file);
}

TEST(Worker, MissingFile) {
  TScriptServer server(Service());
  TJob job(Url(server.Port()), WriteTempFile("x", "") + ".missing");
  job.thread->FDeleteAfterSend = true;  // deleting a missing file fails quietly
  ASSERT_TRUE(job.Run());
  EXPECT_EQ(job.events, (std::vector<std::string>{"start", "done -1 "}));
  TServerConn::Sleep(100);
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// The file is still there while the done handler runs and is deleted after
// it, whatever the outcome; without the switch it stays.
TEST(Worker, DeleteAfterSend) {
  struct TCase {
    const char* name;
    std::string reply;
    bool remove;
    std::string done;
  };
  const TCase cases[] = {
      {"success_delete", kOk, true, "done 200 " + kLink},
      {"success_keep", kOk, false, "done 200 " + kLink},
      {"failure_delete", "HTTP/1.0 500 Oops\r\n\r\n", true, "done 500 "},
      {"failure_keep", "", false, "done -1 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WriteTempFile("d.png", "abc");
    TScriptServer server(Service(c.reply));
    TJob job(Url(server.Port()), file);
    job.thread->FDeleteAfterSend = c.remove;
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(job.events.back(), c.done);
    EXPECT_TRUE(job.fileThereAtDone);
    EXPECT_EQ(FileExists(file), !c.remove);
    RemoveFile(file);
  }
}

// A handler that raises: the worker still releases the file and deletes it
// when asked (a file held open could not be deleted under Windows); the
// error then ends the job, so after a failed start nothing is posted.
TEST(Worker, RaisingHandlerStillReleasesAndDeletes) {
  struct TCase {
    const char* name;
    bool startRaises;
    std::size_t posts;
  };
  const TCase cases[] = {{"start_raises", true, 0}, {"done_raises", false, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WriteTempFile("r.png", "abc");
    TScriptServer server(Service());
    TJob job(Url(server.Port()), file);
    job.thread->FDeleteAfterSend = true;
    if (c.startRaises) {
      job.thread->OnStart = [] { throw std::runtime_error("start handler"); };
    } else {
      auto record = job.thread->OnDone;
      job.thread->OnDone = [record](std::int32_t code, std::string body) {
        record(code, body);
        throw std::runtime_error("done handler");
      };
    }
    job.thread->Resume();
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      job.thread->WaitFor();
      ended = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return ended.load(); }));
    waiter.join();
    EXPECT_FALSE(FileExists(file));
    if (c.posts) server.Connections(c.posts);
    EXPECT_EQ(server.ConnectionCount(), c.posts);
    EXPECT_EQ(job.done, !c.startRaises);
    RemoveFile(file);
  }
}

// The proxy switch and host decide between the tunnel and a direct
// connection; port 0 makes no traffic at all.
TEST(Worker, ProxySettings) {
  struct TCase {
    const char* name;
    bool useProxy;
    bool proxyHost;
    int port;  // -1: the proxy's own
    int code;
    std::size_t toService, toProxy;
  };
  const TCase cases[] = {
      {"proxy_off_host_filled", false, true, -1, 200, 1, 0},
      {"proxy_on_empty_host", true, false, -1, 200, 1, 0},
      {"proxy_port_zero", true, true, 0, -1, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WriteTempFile("p.png", "abc");
    TScriptServer service(Service());
    TScriptServer proxy([](TServerConn& conn, int) { conn.ReadHead(); });
    TJob job(Url(service.Port()), file);
    job.thread->FUseProxy = c.useProxy;
    job.thread->FProxyIP = c.proxyHost ? "127.0.0.1" : "";
    job.thread->FProxyPort = c.port < 0 ? proxy.Port() : c.port;
    job.thread->FProxyLogin = "user";
    job.thread->FProxyPassword = "pass";
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(job.events.back().rfind("done " + std::to_string(c.code), 0), 0u)
        << job.events.back();
    if (c.toService) service.Connections(c.toService);
    TServerConn::Sleep(100);
    EXPECT_EQ(service.ConnectionCount(), c.toService);
    EXPECT_EQ(proxy.ConnectionCount(), c.toProxy);
    RemoveFile(file);
  }
}

// The worker's own request through a proxy that asks for Basic credentials
// and closes: both CONNECTs and the POST inside the tunnel, byte for byte
// but for the boundary, which comes from the clock.
TEST(Worker, RequestThroughProxyWithBasicChallenge) {
  const std::string content("\x89PNG\r\n\0--x\xff", 12);
  std::string file = WriteTempFile("w.png", content);
  TScriptServer proxy([](TServerConn& conn, int index) {
    conn.ReadHead();
    if (index == 0) {
      conn.Send(
          "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
          "realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    conn.Send("HTTP/1.0 200 Connection established\r\n\r\n");
    if (!conn.StartTls(TestCerts().Localhost)) return;
    conn.ReadRequest();
    conn.Send(kOk);
  });
  const std::uint16_t port = proxy.Port();
  TJob job(Url(port), file);
  job.thread->FUseProxy = true;
  job.thread->FProxyIP = "127.0.0.1";
  job.thread->FProxyPort = port;
  job.thread->FProxyLogin = "user";
  job.thread->FProxyPassword = "pass";
  ASSERT_TRUE(job.Run());
  EXPECT_EQ(job.events.back(), "done 200 " + kLink);

  std::vector<std::string> received = proxy.Connections(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], ExpectedConnect(port, ""));
  std::string tunnel = received[1];
  const std::string connect = ExpectedConnect(port, kUserPass);
  ASSERT_EQ(tunnel.substr(0, connect.size()), connect);
  std::string post = tunnel.substr(connect.size());
  // Eight hyphens, then month, day, year, hour, minute, second and
  // milliseconds as digits.
  const std::string key = "boundary=";
  const std::size_t at = post.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string boundary = post.substr(at + key.size(), kBoundary.size());
  EXPECT_EQ(boundary.substr(0, 8), "--------");
  EXPECT_EQ(boundary.find_first_not_of("0123456789", 8), std::string::npos) << boundary;
  for (std::size_t i = post.find(boundary); i != std::string::npos; i = post.find(boundary, i))
    post.replace(i, boundary.size(), kBoundary);
  EXPECT_EQ(post, ExpectedPost(port, "/app.php", "userfile", "w.png", content));
  RemoveFile(file);
}

// As in PVPost: the job is resumed while the main thread is still busy; the
// worker waits at its start event and nothing is lost once the loop runs.
TEST(Worker, StartedBeforeTheLoopRuns) {
  std::string file = WriteTempFile("early.png", "abc");
  TScriptServer server(Service());
  TJob job(Url(server.Port()), file);
  job.thread->Resume();
  TServerConn::Sleep(300);
  EXPECT_TRUE(job.events.empty());
  EXPECT_EQ(QueuedCalls(), 1);
  EXPECT_EQ(server.ConnectionCount(), 0u) << "the worker waits for its start event";
  ASSERT_TRUE(PumpUntil([&] { return job.done; }));
  job.thread->WaitFor();
  EXPECT_EQ(job.events.front(), "start");
  EXPECT_EQ(job.events.back(), "done 200 " + kLink);
  const std::string post = ExpectedPost(1, "/", "userfile", "early.png", "abc");
  std::vector<std::string> expected{"start"};
  for (const auto& e :
       WriteEvents(static_cast<std::int64_t>(post.size() - post.find("\r\n\r\n") - 4)))
    expected.push_back(e);
  expected.insert(expected.end(), {"begin read 23", "read 23", "done 200 " + kLink});
  EXPECT_EQ(job.events, expected) << "every event, in order";
  RemoveFile(file);
}

TEST(Worker, NoSlotsSet) {
  SetSynchronizer(QueueSynchronize);
  std::string file = WriteTempFile("n.png", "abc");
  TScriptServer server(Service());
  auto* thread = new TSendFileThread;
  thread->FUrl = Url(server.Port());
  thread->FFileName = file;
  thread->FFieldName = "userfile";
  thread->Resume();
  std::atomic<bool> joined{false};
  std::thread waiter([&] {
    thread->WaitFor();
    joined = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return joined.load(); }));
  waiter.join();
  EXPECT_EQ(thread->FResponseCode, 200);
  EXPECT_EQ(thread->FResponseBody, kLink);
  delete thread;
  RemoveFile(file);
}

// As in PVSnap: the job frees itself once it ends (the sanitizers see a
// leak or a double free).
TEST(Worker, FreeOnTerminate) {
  std::string file = WriteTempFile("f.png", "abc");
  TScriptServer server(Service());
  SetSynchronizer(QueueSynchronize);
  auto* thread = new TSendFileThread;
  thread->FreeOnTerminate = true;
  thread->FUrl = Url(server.Port());
  thread->FFileName = file;
  thread->FFieldName = "userfile";
  std::atomic<int> code{0};
  thread->OnDone = [&](std::int32_t c, std::string) { code = c; };
  thread->Resume();
  EXPECT_TRUE(PumpUntil([&] { return code != 0; }));
  EXPECT_EQ(code, 200);
  TServerConn::Sleep(200);  // let it run out and free itself
  RemoveFile(file);
}

TEST(Worker, FieldsStartEmpty) {
  TSendFileThread thread;
  EXPECT_EQ(thread.FResponseCode, 0);
  EXPECT_EQ(thread.FWorkValue, 0);
  EXPECT_EQ(thread.FWorkMode, wmRead);
  EXPECT_FALSE(thread.FUseProxy);
  EXPECT_FALSE(thread.FDeleteAfterSend);
  EXPECT_EQ(thread.FProxyPort, 0);
  EXPECT_TRUE(thread.FUrl.empty() && thread.FResponseBody.empty());
}

}  // namespace
