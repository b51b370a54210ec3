#include "hts/hts_messages.hpp"

#include <atomic>
#include <cstdio>
#include <utility>
#include <vector>

namespace corvane {

// Standard error of stdio, taken over for the rest of the process.
class StderrCapture {
 public:
  // The capture, or null while the process has not asked for one.
  static StderrCapture* get() { return instance_.load(std::memory_order_acquire); }

  // Never destroyed: a thread of htslib's may write while the program exits.
  static void start() {
#if defined(__GLIBC__)
    static StderrCapture* const capture = [] {
      auto* c = new StderrCapture;
      c->stream_ = fopencookie(c, "w", {nullptr, &StderrCapture::write, nullptr, nullptr});
      if (c->stream_ == nullptr) return static_cast<StderrCapture*>(nullptr);
      setvbuf(c->stream_, nullptr, _IONBF, 0);
      c->previous_ = stderr;
      stderr = c->stream_;
      return c;
    }();
    instance_.store(capture, std::memory_order_release);
#endif
  }

  void add(HtsMessages* listener) {
    const std::lock_guard<std::mutex> lock(mutex_);
    listeners_.push_back(listener);
  }

  void remove(HtsMessages* listener) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase(listeners_, listener);
  }

 private:
  // Lines that come while no listener lives go on to the standard error
  // that was.
  static ssize_t write(void* self, const char* data, std::size_t size) {
    StderrCapture& capture = *static_cast<StderrCapture*>(self);
    const std::lock_guard<std::mutex> lock(capture.mutex_);
    if (capture.listeners_.empty()) {
      return static_cast<ssize_t>(std::fwrite(data, 1, size, capture.previous_));
    }
    for (HtsMessages* listener : capture.listeners_) listener->take({data, size});
    return static_cast<ssize_t>(size);
  }

  static inline std::atomic<StderrCapture*> instance_{nullptr};
  std::mutex mutex_;
  std::vector<HtsMessages*> listeners_;
  std::FILE* stream_ = nullptr;
  std::FILE* previous_ = nullptr;
};

void keep_hts_messages() {
  StderrCapture::start();
}

HtsMessages::HtsMessages(std::vector<std::string> watched)
    : watched_(std::move(watched)), seen_(watched_.size()) {
  if (StderrCapture* capture = StderrCapture::get()) {
    capture->add(this);
    heard_ = true;
  }
}

HtsMessages::~HtsMessages() {
  if (heard_) StderrCapture::get()->remove(this);
}

void HtsMessages::take(std::string_view data) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const char c : data) {
    if (c != '\n') {
      if (partial_.size() < kLineBytes) partial_.push_back(c);
      continue;
    }
    for (std::size_t i = 0; i < watched_.size(); ++i) {
      if (partial_.find(watched_[i]) != std::string::npos) seen_[i] = true;
    }
    // Only the last lines are kept, however many htslib writes.
    if (lines_.size() == kLines) lines_.pop_front();
    lines_.push_back(std::move(partial_));
    partial_.clear();
  }
}

std::string HtsMessages::find(std::string_view text) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& line : lines_) {
    if (line.find(text) != std::string::npos) return line;
  }
  return partial_.find(text) != std::string::npos ? partial_ : std::string();
}

bool HtsMessages::saw(std::size_t i) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return seen_[i];
}

}  // namespace corvane
