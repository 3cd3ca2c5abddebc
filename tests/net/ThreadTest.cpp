// The thread facility: created suspended, started once, synchronised calls
// in the pumping thread, freeing itself when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QueueSync.h"
#include "Thread.h"

namespace {

class TProbe : public TThread {
 public:
  std::atomic<int> runs{0};
  // Points to a flag outside the object, so a test can still read it after the probe is gone.
  std::atomic<bool>* destroyed = nullptr;
  std::thread::id syncThread;
  ~TProbe() override {
    if (destroyed) *destroyed = true;
  }

 protected:
  void Execute() override {
    ++runs;
    Synchronize([this] { syncThread = std::this_thread::get_id(); });
  }
};

TEST(Thread, SuspendedUntilResumedAndStartedOnce) {
  SetSynchronizer(QueueSynchronize);
  TProbe probe;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(probe.runs, 0);
  probe.Resume();
  // The second call must have no effect; runs stays at 1.
  probe.Resume();
  // syncThread is set by the synchronised call, which runs only while this thread pumps, so
  // pumping has to come before WaitFor.
  EXPECT_TRUE(PumpUntil([&] { return probe.syncThread != std::thread::id(); }));
  probe.WaitFor();
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.syncThread, std::this_thread::get_id());
}

TEST(Thread, NeverResumedNeverRuns) {
  std::atomic<bool> destroyed{false};
  auto* probe = new TProbe;
  probe->destroyed = &destroyed;
  delete probe;
  EXPECT_TRUE(destroyed);
}

TEST(Thread, FreeOnTerminate) {
  SetSynchronizer(QueueSynchronize);
  std::atomic<bool> destroyed{false};
  // On the heap because the probe deletes itself; after Resume the test touches only the destroyed
  // flag.
  auto* probe = new TProbe;
  probe->destroyed = &destroyed;
  probe->FreeOnTerminate = true;
  probe->Resume();
  EXPECT_TRUE(PumpUntil([&] { return destroyed.load(); }, 10000));
}

}  // namespace
