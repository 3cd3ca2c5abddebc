#pragma once
// The tests' synchronizer: a worker's call waits in a queue until the test's
// main thread pumps it, as a message loop would; an error of the call is
// thrown again in the worker.
#include <functional>

#include "Thread.h"

// Installed with SetSynchronizer.
void QueueSynchronize(const SyncCall& call);

// Runs queued calls in this thread until `done` is true; false when
// `timeoutMs` passes first.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Calls waiting to be pumped.
int QueuedCalls();
