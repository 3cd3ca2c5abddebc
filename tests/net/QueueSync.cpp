/*
 * Passes calls from worker threads to the thread that pumps, and holds each worker until its own
 * call has run. One mutex guards the queue and the finished flags, and one condition variable
 * wakes both sides, so each waiter rechecks its own condition.
 */
#include "QueueSync.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace {

struct TQueuedCall {
  const SyncCall* call;
  bool finished;
  std::exception_ptr error;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::deque<TQueuedCall*> g_queue;

}  // namespace

void QueueSynchronize(const SyncCall& call) {
  // Lives on the worker's stack; the wait below keeps it valid until `finished` is set, after
  // which the pump must not touch it.
  TQueuedCall item{&call, false, nullptr};
  std::unique_lock<std::mutex> guard(g_lock);
  g_queue.push_back(&item);
  g_changed.notify_all();
  g_changed.wait(guard, [&] { return item.finished; });
  // As the programs' synchronizer does: the call's error reaches the worker.
  if (item.error) std::rethrow_exception(item.error);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> guard(g_lock);
  for (;;) {
    while (!g_queue.empty()) {
      TQueuedCall* item = g_queue.front();
      g_queue.pop_front();
      // Runs unlocked, so the call may use QueuedCalls and other workers can queue meanwhile.
      guard.unlock();
      try {
        (*item->call)();
      } catch (...) {
        item->error = std::current_exception();
      }
      guard.lock();
      item->finished = true;
      g_changed.notify_all();
    }
    // `done` may also take the lock, for instance through QueuedCalls.
    guard.unlock();
    bool finished = done();
    guard.lock();
    if (finished) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // `done` may turn true without a call (a thread ending), so look again soon.
    g_changed.wait_for(guard, std::chrono::milliseconds(10), [] { return !g_queue.empty(); });
  }
}

int QueuedCalls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<int>(g_queue.size());
}
