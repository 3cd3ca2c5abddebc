#include "ui/Synchronizer.h"

#include <exception>

#include "core/Handle.h"
#include "ui/Forms.h"
#include "ui/Window.h"

namespace {

const UINT kRunCall = WM_APP + 0x100;

struct Pending {
  const SyncCall* call;
  KernelHandle done;
  std::exception_ptr error;
};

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
    if (msg != kRunCall) return TWindow::WndProc(msg, wParam, lParam);
    // Once the quit message is taken the forms that calls reach are freed
    // next: the caller is left waiting, and the end of the process ends it.
    if (Application.Terminated()) return 0;
    auto* pending = reinterpret_cast<Pending*>(lParam);
    try {
      (*pending->call)();
    } catch (...) {
      pending->error = std::current_exception();
    }
    SetEvent(pending->done.get());
    return 0;
  }
};

// Never destroyed: a worker may still post to it while the process ends, and
// must then wait rather than go on with its job.
TSyncWindow* g_window = nullptr;
DWORD g_mainThread = 0;

}  // namespace

void InstallMainThreadSynchronizer() {
  if (!g_window) {
    g_window = new TSyncWindow;
    g_mainThread = GetCurrentThreadId();
  }
  SetSynchronizer(&SynchronizeInMainThread);
}

void SynchronizeInMainThread(const SyncCall& call) {
  if (GetCurrentThreadId() == g_mainThread) {
    call();
    return;
  }
  if (!g_window) return;
  Pending pending{&call, KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)), nullptr};
  if (!pending.done) return;
  if (!PostMessageW(g_window->Handle(), kRunCall, 0, reinterpret_cast<LPARAM>(&pending))) return;
  WaitForSingleObject(pending.done.get(), INFINITE);
  if (pending.error) std::rethrow_exception(pending.error);
}
