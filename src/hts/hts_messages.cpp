#include "hts/hts_messages.hpp"

#include <utility>
#include <vector>

namespace corvane {

// Standard error of stdio, taken over while any HtsMessages lives.
class StderrCapture {
 public:
  // Never destroyed: a thread of htslib's may write while the program exits.
  static StderrCapture& get() {
    static StderrCapture* const capture = new StderrCapture;
    return *capture;
  }

  void add(HtsMessages* listener) {
    const std::lock_guard<std::mutex> lock(mutex_);
#if defined(__GLIBC__)
    if (listeners_.empty()) {
      if (stream_ == nullptr) {
        stream_ = fopencookie(this, "w", {nullptr, &StderrCapture::write, nullptr, nullptr});
        if (stream_ == nullptr) return;
        setvbuf(stream_, nullptr, _IONBF, 0);
      }
      previous_ = stderr;
      stderr = stream_;
    }
#endif
    listeners_.push_back(listener);
  }

  void remove(HtsMessages* listener) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase(listeners_, listener);
    if (listeners_.empty() && previous_ != nullptr) {
      stderr = previous_;
      previous_ = nullptr;
    }
  }

 private:
  // A thread may still hold the stream when the last listener goes, so it
  // is never closed: lines that come with no listener go on to the standard
  // error that was.
  static ssize_t write(void* self, const char* data, std::size_t size) {
    StderrCapture& capture = *static_cast<StderrCapture*>(self);
    const std::lock_guard<std::mutex> lock(capture.mutex_);
    if (capture.listeners_.empty()) {
      return static_cast<ssize_t>(std::fwrite(data, 1, size, stderr));
    }
    for (HtsMessages* listener : capture.listeners_) listener->take({data, size});
    return static_cast<ssize_t>(size);
  }

  std::mutex mutex_;
  std::vector<HtsMessages*> listeners_;
  std::FILE* stream_ = nullptr;
  std::FILE* previous_ = nullptr;
};

HtsMessages::HtsMessages(std::vector<std::string> watched)
    : watched_(std::move(watched)), seen_(watched_.size()) {
  StderrCapture::get().add(this);
}

HtsMessages::~HtsMessages() {
  StderrCapture::get().remove(this);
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
