/*
 * Descriptor ends for the byte streams: FdSource reads, polls, and on regular files gives offsets
 * and positional reads; FdSink writes everything it is given. Interrupted calls are retried, and
 * any other errno becomes an InputError or a WriteError.
 */
#include "io/byte_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/halt.hpp"

namespace corvane {

std::size_t FdSource::read(char* p, std::size_t n) {
  for (;;) {
    const ssize_t got = halt_ != nullptr ? halt_->read(fd_, p, n) : ::read(fd_, p, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw InputError{errno, {}};
  }
}

bool FdSource::ready() {
  // A regular file always polls ready; so does a pipe at its end.
  pollfd p{fd_, POLLIN, 0};
  // A timeout of 0 never waits; any failure other than EINTR reads as not ready.
  while (poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // Any revents, POLLHUP or POLLERR too, counts as ready, so the next read returns or fails
  // without waiting.
  return p.revents != 0;
}

std::optional<std::uint64_t> FdSource::file_offset() {
  struct stat st;
  // Pipes and terminals give nothing, so their callers read in order.
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

std::size_t FdSource::read_at(char* p, std::size_t n, std::uint64_t at) {
  for (;;) {
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw InputError{errno, {}};
  }
}

void FdSource::move_to(std::uint64_t at) {
  // Nothing to report if it fails: the input has been read either way.
  (void)lseek(fd_, static_cast<off_t>(at), SEEK_SET);
}

void FdSink::widen_pipe(std::size_t bytes) {
#if defined(F_SETPIPE_SZ)
  struct stat st;
  if (fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) {
    fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(bytes));
  }
#else
  (void)bytes;
#endif
}

void FdSink::write(const char* p, std::size_t n) {
  while (n != 0) {
    const ssize_t put = ::write(fd_, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw WriteError{name_, errno};
    }
    // A partial write loops on the rest: 100 bytes with 60 written leaves 40 to write.
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}

}  // namespace corvane
