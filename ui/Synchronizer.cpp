#include "ui/Synchronizer.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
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
  Waiter* waiter;     // nullptr for a posted call
  std::uint64_t seq;  // its place in the order of hand-over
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
std::uint64_t g_nextSeq = 0;
int g_postersWaiting = 0;
bool g_wakePending = false;  // also while the timer below stands in for it
bool g_followUp = false;     // the pending wake-up is for calls that came during a batch

bool WakeUpPending(bool followUp = false);

// A wake-up for calls that came during a batch waits behind these, on a timer:
// posted messages come before input, painting and the quit message, so a
// poster that never lets up would otherwise starve them.
bool InputPaintingOrQuitWaiting() {
  if (HIWORD(GetQueueStatus(QS_KEY | QS_MOUSE | QS_PAINT)) != 0) return true;
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE | PM_NOYIELD) != 0;
}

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
    const bool timer = msg == WM_TIMER && wParam == kLaterTimer;
    if (msg != kRunCalls && !timer) return TWindow::WndProc(msg, wParam, lParam);
    if (timer) KillTimer(Handle(), kLaterTimer);
    // Once the quit message is taken the forms that calls reach are freed
    // next: the calls stay unrun, their callers wait, and the end of the
    // process ends them.
    if (!Application.Terminated() && !(msg == kRunCalls && PutOff())) RunWaitingCalls();
    return 0;
  }

 private:
  static constexpr UINT_PTR kLaterTimer = 1;

  // True when a follow-up wake-up has been put off behind the messages that
  // wait; the wake-up stays pending meanwhile, so posters post no other.
  bool PutOff() {
    AcquireSRWLockExclusive(&g_lock);
    const bool followUp = g_followUp;
    ReleaseSRWLockExclusive(&g_lock);
    return followUp && InputPaintingOrQuitWaiting() &&
           SetTimer(Handle(), kLaterTimer, USER_TIMER_MINIMUM, nullptr) != 0;
  }

  // One call at a time from the front, of those that waited when the
  // wake-up began: calls that arrive meanwhile follow on the wake-up posted
  // for them, so that the messages queued in between are not starved. While
  // calls wait behind the one that runs, a wake-up stays posted for them, so
  // that a modal loop opened by it (a message box) runs them in their order,
  // also those queued before it opened.
  static void RunWaitingCalls() {
    AcquireSRWLockExclusive(&g_lock);
    g_wakePending = false;
    g_followUp = false;
    std::uint64_t end = g_nextSeq;
    ReleaseSRWLockExclusive(&g_lock);
    for (bool first = true;; first = false) {
      std::optional<Call> call = TakeWaiting(end, first);
      if (!call) return;
      Run(*call);
    }  // each call is destroyed before the lock is taken again
  }

  // The front call if it waited before `end`; gives room to waiting posters.
  static std::optional<Call> TakeWaiting(std::uint64_t& end, bool first) {
    AcquireSRWLockExclusive(&g_lock);
    if (g_calls.empty() || g_calls.front().seq >= end || Application.Terminated()) {
      ReleaseSRWLockExclusive(&g_lock);
      return std::nullopt;
    }
    std::optional<Call> call(std::move(g_calls.front()));
    g_calls.pop_front();
    // With no wake-up to follow, this one runs them all.
    if (!g_calls.empty() && !WakeUpPending(true)) end = UINT64_MAX;
    const bool room = g_postersWaiting > 0 && (first || g_calls.size() <= kRoomAgain);
    ReleaseSRWLockExclusive(&g_lock);
    if (room) WakeAllConditionVariable(&g_room);
    return call;
  }

  static void Run(Call& call) {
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
  }
};

// Never destroyed: a worker may still post to it while the process ends, and
// must then wait rather than go on with its job.
TSyncWindow* g_window = nullptr;
DWORD g_mainThread = 0;

// A wake-up message for the window unless one is pending; false when none is
// pending and none could be posted. Called under the lock.
bool WakeUpPending(bool followUp) {
  if (!g_wakePending) {
    g_wakePending = PostMessageW(g_window->Handle(), kRunCalls, 0, 0) != 0;
    g_followUp = followUp && g_wakePending;
  }
  return g_wakePending;
}

// Takes back the call with `seq` if it still waits; false when it has run.
bool TakeBack(std::uint64_t seq) {
  for (auto it = g_calls.begin(); it != g_calls.end(); ++it) {
    if (it->seq == seq) {
      g_calls.erase(it);
      return true;
    }
  }
  return false;
}

// False when the call cannot be handed over: the window is gone. A message
// queue that is full (on Windows it holds 10,000) empties again, so a wake-up
// that cannot be posted is tried again after a short wait.
bool Enqueue(Call call) {
  constexpr DWORD kRetryMs = 10;
  AcquireSRWLockExclusive(&g_lock);
  if (!call.waiter) {
    while (g_calls.size() >= kMaxWaiting) {
      const DWORD wait = WakeUpPending() ? INFINITE : kRetryMs;
      ++g_postersWaiting;
      SleepConditionVariableSRW(&g_room, &g_lock, wait, 0);
      --g_postersWaiting;
    }
  }
  call.seq = g_nextSeq++;
  const std::uint64_t seq = call.seq;
  g_calls.push_back(std::move(call));
  // Posted under the lock: it never waits for the main thread.
  bool handedOver = true;
  while (!g_calls.empty() && !WakeUpPending()) {
    if (!IsWindow(g_window->Handle())) {
      handedOver = !TakeBack(seq);
      break;
    }
    ReleaseSRWLockExclusive(&g_lock);
    Sleep(kRetryMs);
    AcquireSRWLockExclusive(&g_lock);
  }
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
  if (!Enqueue({call, &waiter, 0}))
    throw std::runtime_error("Cannot hand a call to the main thread: its window is gone");
  WaitForSingleObject(waiter.done.get(), INFINITE);
  if (waiter.error) std::rethrow_exception(waiter.error);
}

void PostToMainThread(SyncCall call) {
  if (GetCurrentThreadId() == g_mainThread) {
    call();
    return;
  }
  if (!g_window) throw std::runtime_error("Cannot hand a call to the main thread: no window");
  if (!Enqueue({std::move(call), nullptr, 0}))
    throw std::runtime_error("Cannot hand a call to the main thread: its window is gone");
}
