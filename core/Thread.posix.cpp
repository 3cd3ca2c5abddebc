#include "Thread.h"

#include <mutex>
#include <thread>

// std::thread cannot start suspended, so the thread is made by Resume(). The
// new thread waits for `lock` so that Resume has stored the handle before a
// self-freeing object can be gone.
struct TThread::Impl {
  std::mutex lock;
  std::thread thread;
  bool started = false;
};

TThread::TThread() : impl_(new Impl) {}

TThread::~TThread() {
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();  // freeing itself at the end of its own run
    } else {
      impl_->thread.join();
    }
  }
  delete impl_;
}

void TThread::Resume() {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (impl_->started) return;
  impl_->started = true;
  impl_->thread = std::thread([this] {
    { std::lock_guard<std::mutex> wait(impl_->lock); }
    Run(this);
  });
}

void TThread::WaitFor() {
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id())
    impl_->thread.join();
}
