#include "ui/Synchronizer.h"

#include <deque>
#include <exception>
#include <stdexcept>

#include "core/Handle.h"
#include "core/SystemError.h"
#include "ui/Forms.h"
#include "ui/Window.h"

namespace {

const UINT kRunCalls = WM_APP + 0x100;
// Calls that may wait unrun before a poster waits for room, so a worker that
// runs ahead of a busy main thread holds a bounded amount of memory; it goes
// on once half of them have run.
constexpr std::size_t kMaxWaiting = 256;
constexpr std::size_t kRoomAgain = kMaxWaiting / 2;

struct Waiter {
  KernelHandle done;
  std::exception_ptr error;
};

struct Call {
  SyncCall run;
  Waiter* waiter;  // nullptr for a posted call
};

// One queue in call order for all threads; the window runs it. A wake-up
// message is posted only when none is pending, so a worker that hands over
// many calls costs the system one message per batch, not one per call. A
// slim lock: it waits in-process, where a kernel object would cost a round
// trip through the system for every contended call.
// The queue is never destroyed, like the window: a worker left running may
// still hand over calls while exit() runs the static destructors.
SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_room = CONDITION_VARIABLE_INIT;
std::deque<Call>& g_calls = *new std::deque<Call>;
int g_postersWaiting = 0;
bool g_wakePending = false;

bool WakeUpPending();

class TSyncWindow : public TWindow {
 public:
  TSyncWindow() {
    WindowArgs args;
    args.className = L"TPvSynchronizer";
    args.style = 0;
    args.parent = HWND_MESSAGE;
    CreateHandle(args);
  }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg != kRunCalls) return TWindow::WndProc(msg, wParam, lParam);
    // Once the quit message is taken the forms that calls reach are freed
    // next: the calls stay unrun, their callers wait, and the end of the
    // process ends them.
    if (!Application.Terminated()) RunWaitingCalls();
    return 0;
  }

 private:
  // One call at a time from the front. While calls wait behind the one that
  // runs, a wake-up stays posted for them, so that a modal loop opened by it
  // (a message box) runs them in their order, also those queued before it
  // opened.
  static void RunWaitingCalls() {
    AcquireSRWLockExclusive(&g_lock);
    g_wakePending = false;
    bool first = true;
    while (!g_calls.empty() && !Application.Terminated()) {
      Call call = std::move(g_calls.front());
      g_calls.pop_front();
      if (!g_calls.empty()) WakeUpPending();
      const bool room = g_postersWaiting > 0 && (first || g_calls.size() <= kRoomAgain);
      first = false;
      ReleaseSRWLockExclusive(&g_lock);
      if (room) WakeAllConditionVariable(&g_room);
      if (call.waiter) {
        try {
          call.run();
        } catch (...) {
          call.waiter->error = std::current_exception();
        }
        SetEvent(call.waiter->done.get());
      } else {
        try {
          call.run();
        } catch (const std::exception& e) {
          Application.ShowException(e);
        } catch (...) {
        }
      }
      AcquireSRWLockExclusive(&g_lock);
    }
    ReleaseSRWLockExclusive(&g_lock);
  }
};

// Never destroyed: a worker may still post to it while the process ends, and
// must then wait rather than go on with its job.
TSyncWindow* g_window = nullptr;
DWORD g_mainThread = 0;

// A wake-up message for the window unless one is pending; false when none is
// pending and none could be posted. Called under the lock.
bool WakeUpPending() {
  if (!g_wakePending) g_wakePending = PostMessageW(g_window->Handle(), kRunCalls, 0, 0) != 0;
  return g_wakePending;
}

// False when the call cannot be handed over (no message can reach the window).
bool Enqueue(Call call) {
  AcquireSRWLockExclusive(&g_lock);
  if (!call.waiter) {
    while (g_calls.size() >= kMaxWaiting) {
      WakeUpPending();
      ++g_postersWaiting;
      SleepConditionVariableSRW(&g_room, &g_lock, INFINITE, 0);
      --g_postersWaiting;
    }
  }
  g_calls.push_back(std::move(call));
  // Posted under the lock (it never waits for the main thread), so a failed
  // post takes back exactly this call.
  const bool handedOver = WakeUpPending();
  if (!handedOver) g_calls.pop_back();
  ReleaseSRWLockExclusive(&g_lock);
  return handedOver;
}

}  // namespace

void InstallMainThreadSynchronizer() {
  if (!g_window) {
    g_window = new TSyncWindow;
    g_mainThread = GetCurrentThreadId();
  }
  SetSynchronizer(&SynchronizeInMainThread, &PostToMainThread);
}

void SynchronizeInMainThread(const SyncCall& call) {
  if (GetCurrentThreadId() == g_mainThread) {
    call();
    return;
  }
  // The caller must not take a call that never ran for one that did: a lost
  // done event would leave its job running for good.
  if (!g_window) throw std::runtime_error("Cannot hand a call to the main thread: no window");
  Waiter waiter{KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)), nullptr};
  if (!waiter.done)
    throw std::runtime_error("Cannot hand a call to the main thread: " +
                             SystemErrorText(GetLastError()));
  if (!Enqueue({call, &waiter}))
    throw std::runtime_error("Cannot hand a call to the main thread: " +
                             SystemErrorText(GetLastError()));
  WaitForSingleObject(waiter.done.get(), INFINITE);
  if (waiter.error) std::rethrow_exception(waiter.error);
}

void PostToMainThread(SyncCall call) {
  if (GetCurrentThreadId() == g_mainThread) {
    call();
    return;
  }
  if (!g_window || !Enqueue({std::move(call), nullptr}))
    throw std::runtime_error("Cannot hand a call to the main thread");
}
