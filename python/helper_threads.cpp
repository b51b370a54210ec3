#include "helper_threads.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane::python {
namespace {

// How long an idle helper waits for a job before it ends.
constexpr std::chrono::seconds kLinger(2);

class Helpers {
 public:
  // Never destroyed: a helper may still finish a job while the program
  // exits. A child of fork() has none of its parent's threads, and starts
  // afresh.
  static Helpers& get() {
    static Helpers* helpers = [] {
      pthread_atfork(nullptr, nullptr, [] { helpers = new Helpers; });
      return new Helpers;
    }();
    return *helpers;
  }

  void run(std::function<void()> work, std::function<void()> done) {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({std::move(work), std::move(done)});
    // Every job waiting has an idle helper to take it, or a new one, as
    // long as there are fewer than kMostHelpers; beyond, it waits for one.
    if (jobs_.size() <= idle_ || helpers_ == kMostHelpers) {
      wake_.notify_one();
      return;
    }
    try {
      std::thread([this] { serve(); }).detach();
    } catch (...) {
      jobs_.pop_back();
      throw;
    }
    ++helpers_;
  }

 private:
  struct Job {
    std::function<void()> work, done;
  };

  void serve() {
    // Named for whoever looks at the process's threads.
    pthread_setname_np(pthread_self(), "corvane-helper");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, kLinger, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woken) {
          --helpers_;
          return;
        }
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job.work();
      job.work = nullptr;  // what it holds goes before the helper is free
      // Free before the caller learns that the job is over, so that the job
      // it gives next finds this helper rather than starting another.
      lock.lock();
      ++idle_;
      lock.unlock();
      if (job.done) job.done();
      job.done = nullptr;
      lock.lock();
      --idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t helpers_ = 0;  // threads serving
  std::size_t idle_ = 0;     // helpers waiting for a job, or about to
};

}  // namespace

void run_apart(std::function<void()> work, std::function<void()> done) {
  Helpers::get().run(std::move(work), std::move(done));
}

}  // namespace corvane::python
