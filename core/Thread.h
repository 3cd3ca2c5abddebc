#pragma once
// A thread object that is created suspended, started once, and can run calls in
// the main thread while it waits for them. The UI layer installs the function that
// hands a call to the main thread (a hidden window there, a plain queue in tests),
// so this layer needs nothing of the UI.
#include <functional>

using SyncCall = std::function<void()>;

// Runs `call` in the main thread and returns once it has run there.
using Synchronizer = void (*)(const SyncCall& call);

// Hands `call` to the main thread without waiting for it; the calls of one
// thread run in the order they were handed over, synchronised ones included.
using Poster = void (*)(SyncCall call);

// Installed once at start-up, before the first thread is resumed. Without a
// poster, a posted call is synchronised.
void SetSynchronizer(Synchronizer synchronizer, Poster poster = nullptr);

class TThread {
 public:
  // Always created suspended; Resume() starts it once, and throws
  // std::runtime_error when the system gave no thread.
  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Resume();
  // Waits until Execute has returned (not for a thread that frees itself).
  void WaitFor();

  // When set, the object deletes itself once Execute has returned.
  bool FreeOnTerminate = false;

 protected:
  virtual void Execute() = 0;
  // Runs `call` in the main thread through the installed synchronizer and waits.
  static void Synchronize(const SyncCall& call);
  // Hands `call` to the main thread through the installed poster and goes on.
  static void Queue(SyncCall call);

 private:
  // Runs Execute, swallows what escapes it, and frees the object when asked.
  static void Run(TThread* self);

  struct Impl;
  Impl* impl_;
};
