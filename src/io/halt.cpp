#include "io/halt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

Halt::Halt() {
  // Without a pipe, reads wait as plain reads do; raised() still tells.
  if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
}

Halt::~Halt() {
  for (const int end : ends_) {
    if (end >= 0) close(end);
  }
}

void Halt::raise() noexcept {
  if (raised_.exchange(true, std::memory_order_acq_rel)) return;
  const char byte = 0;
  // The byte stays in the pipe: every later poll finds it too.
  if (ends_[1] >= 0) (void)!write(ends_[1], &byte, 1);
}

ssize_t Halt::read(int fd, void* p, std::size_t n) const {
  for (;;) {
    if (ends_[0] >= 0) {
      pollfd ready[2] = {{fd, POLLIN, 0}, {ends_[0], POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (ready[1].revents != 0) {
        errno = ECANCELED;
        return -1;
      }
    } else if (raised()) {
      errno = ECANCELED;
      return -1;
    }
    const ssize_t got = ::read(fd, p, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace corvane
