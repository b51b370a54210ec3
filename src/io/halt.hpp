// A way to make a wait for input give up, from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace corvane {

// A pipe that, once raised, wakes every wait for input on it, whichever
// thread waits and whatever it waits on: a read of a pipe whose writer is
// silent, or htslib's reader thread inside such a read.
class Halt {
 public:
  Halt();
  ~Halt();
  Halt(const Halt&) = delete;
  Halt& operator=(const Halt&) = delete;

  // Thread-safe; any number of times.
  void raise() noexcept;
  bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }

  // Reads descriptor `fd` as read(2) does, waiting for input only until the
  // halt is raised: then -1 with errno ECANCELED.
  ssize_t read(int fd, void* p, std::size_t n) const;

 private:
  int ends_[2] = {-1, -1};
  std::atomic<bool> raised_{false};
};

}  // namespace corvane
