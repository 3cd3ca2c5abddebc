#include "Thread.h"

// winsock2.h must come before windows.h
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <stdexcept>

#include "Handle.h"
#include "SystemError.h"

struct TThread::Impl {
  KernelHandle thread;
  DWORD createError = 0;  // why there is no thread
  bool started = false;
  bool abandoned = false;  // destroyed before it was ever resumed

  static DWORD WINAPI Proc(void* param) {
    auto* self = static_cast<TThread*>(param);
    if (!self->impl_->abandoned) Run(self);
    return 0;
  }
};

TThread::TThread() : impl_(new Impl) {
  // The tests' way to make the system refuse a thread.
  if (GetEnvironmentVariableW(L"PV_TEST_NO_THREADS", nullptr, 0) > 0) {
    impl_->createError = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  impl_->thread.reset(CreateThread(nullptr, 0, Impl::Proc, this, CREATE_SUSPENDED, nullptr));
  if (!impl_->thread) impl_->createError = GetLastError();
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
  // Raised here, where the caller starts the job and can still report it.
  if (!impl_->thread)
    throw std::runtime_error("Cannot create a thread: " + SystemErrorText(impl_->createError));
  if (impl_->started) return;
  impl_->started = true;
  ResumeThread(impl_->thread.get());
}

void TThread::WaitFor() {
  if (impl_->thread && impl_->started) WaitForSingleObject(impl_->thread.get(), INFINITE);
}
