#pragma once
// Runs calls of other threads in the main thread: a hidden message-only window
// runs them from one queue, in the order they were handed over, woken by a
// posted message whenever calls wait and none is pending. One wake-up runs the
// calls that waited when it began; those that came meanwhile wait for the
// next, which lets input, painting and the quit message go first. Any message
// loop of the main thread serves it (the application's, every modal loop, the
// system's dialog and menu loops), and a call posted before the loop runs is
// served once it does. Application.Initialize installs it for TThread.
#include "core/Thread.h"

// Creates the window (in the calling thread, which becomes the main thread)
// and installs SynchronizeInMainThread and PostToMainThread with SetSynchronizer.
void InstallMainThreadSynchronizer();

// Runs `call` in the main thread and returns once it has run; in the main
// thread itself it runs at once. An exception of the call is thrown again
// here. A full message queue is waited out; throws std::runtime_error when
// the call cannot be handed over (no installed window, or it is gone). Once
// the application has taken its quit message no call runs and the caller
// waits for good: the process is ending.
void SynchronizeInMainThread(const SyncCall& call);

// Hands `call` to the main thread and returns at once (in the main thread it
// runs at once); waits only while many calls are already waiting. An
// exception of the call is shown in an error box. Throws std::runtime_error
// when the call cannot be handed over.
void PostToMainThread(SyncCall call);
