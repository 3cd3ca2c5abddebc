#include "Thread.h"

#include <atomic>
#include <utility>

namespace {
std::atomic<Synchronizer> g_synchronizer{nullptr};
std::atomic<Poster> g_poster{nullptr};
}  // namespace

void SetSynchronizer(Synchronizer synchronizer, Poster poster) {
  g_poster.store(poster);
  g_synchronizer.store(synchronizer);
}

void TThread::Synchronize(const SyncCall& call) {
  // Without a synchronizer (a console tool, a benchmark) the call runs here.
  if (Synchronizer sync = g_synchronizer.load()) {
    sync(call);
  } else {
    call();
  }
}

void TThread::Queue(SyncCall call) {
  if (Poster post = g_poster.load()) {
    post(std::move(call));
  } else {
    Synchronize(call);
  }
}

void TThread::Run(TThread* self) {
  try {
    self->Execute();
  } catch (...) {
    // An exception must not leave the thread function; what Execute does not
    // handle is dropped here.
  }
  if (self->FreeOnTerminate) delete self;
}
