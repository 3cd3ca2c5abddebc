#include "Thread.h"

// winsock2.h must come before windows.h
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "Handle.h"

struct TThread::Impl {
  KernelHandle thread;
  bool started = false;
  bool abandoned = false;  // destroyed before it was ever resumed

  static DWORD WINAPI Proc(void* param) {
    auto* self = static_cast<TThread*>(param);
    if (!self->impl_->abandoned) Run(self);
    return 0;
  }
};

TThread::TThread() : impl_(new Impl) {
  impl_->thread.reset(CreateThread(nullptr, 0, Impl::Proc, this, CREATE_SUSPENDED, nullptr));
}

TThread::~TThread() {
  if (impl_->thread) {
    if (!impl_->started) {
      // Let the suspended thread run out without calling Execute.
      impl_->abandoned = true;
      ResumeThread(impl_->thread.get());
      WaitForSingleObject(impl_->thread.get(), INFINITE);
    } else if (GetThreadId(impl_->thread.get()) != GetCurrentThreadId()) {
      WaitForSingleObject(impl_->thread.get(), INFINITE);
    }
  }
  delete impl_;
}

void TThread::Resume() {
  if (!impl_->thread || impl_->started) return;
  impl_->started = true;
  ResumeThread(impl_->thread.get());
}

void TThread::WaitFor() {
  if (impl_->thread && impl_->started) WaitForSingleObject(impl_->thread.get(), INFINITE);
}
