// Bytes in and bytes out: the two ends every stream of the program has, and
// the failures they report.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "io/jobs.hpp"

namespace corvane {

// A failed read of the input: `error` is the errno value, or 0 when
// `reason` tells what failed.
struct InputError {
  int error = 0;
  std::string reason;
  // The input is not what corvane reads: `reason` says what it looks like,
  // to follow the input's name ("standard input looks like FASTA, ...").
  bool of_input = false;
};

// A failed write; `stream` names it for the message ("standard output").
struct WriteError {
  const char* stream;
  int error;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes; 0 at the end of the input. Throws InputError.
  virtual std::size_t read(char* p, std::size_t n) = 0;
  // True when a read would not wait for input: a file, or a pipe with bytes
  // in it. A source that cannot tell says false.
  virtual bool ready() { return false; }
  // A regular file, read from where its descriptor stands with nothing of
  // it held back: that offset, from which on its parts may be read at their
  // offsets (read_at()), on any thread; nothing otherwise.
  virtual std::optional<std::uint64_t> file_offset() { return std::nullopt; }
  // Reads up to n bytes at offset `at` of a source with a file_offset(), as
  // pread(2) does: 0 at its end. Thread-safe. Throws InputError.
  virtual std::size_t read_at(char* p, std::size_t n, std::uint64_t at) {
    (void)p;
    (void)n;
    (void)at;
    throw InputError{ESPIPE, {}};
  }
  // Leaves a source with a file_offset() at offset `at`, as reading up to
  // there would have: for whoever reads the descriptor next.
  virtual void move_to(std::uint64_t at) { (void)at; }
  // Jobs on the threads that decompress this input, taking up to `queue`
  // at once; null when it has none.
  virtual std::unique_ptr<Jobs> jobs(int queue) {
    (void)queue;
    return nullptr;
  }
};

// Told by a reader before every read of `source` that may wait for input,
// so that everything made of the input so far is written first: a pipe's
// writer then sees the answer to each line it sent.
class InputWait {
 public:
  virtual void before_read(ByteSource& source) = 0;

 protected:
  ~InputWait() = default;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all n bytes. Throws WriteError.
  virtual void write(const char* p, std::size_t n) = 0;
  // Writes the first n bytes of `buffer`, which has room for `size`. A sink
  // that would rather keep the buffer than copy it may take it, and put
  // another of the same size in its place.
  virtual void write_buffer(std::unique_ptr<char[]>& buffer, std::size_t size, std::size_t n) {
    (void)size;
    write(buffer.get(), n);
  }
};

class Halt;

class FdSource : public ByteSource {
 public:
  // With `halt`, a read that waits for input gives up when it is raised,
  // with InputError ECANCELED.
  explicit FdSource(int fd, const Halt* halt = nullptr) : fd_(fd), halt_(halt) {}
  std::size_t read(char* p, std::size_t n) override;
  bool ready() override;
  std::optional<std::uint64_t> file_offset() override;
  std::size_t read_at(char* p, std::size_t n, std::uint64_t at) override;
  void move_to(std::uint64_t at) override;

 private:
  int fd_;
  const Halt* halt_;
};

class FdSink : public ByteSink {
 public:
  FdSink(int fd, const char* name) : fd_(fd), name_(name) {}
  void write(const char* p, std::size_t n) override;

  // When the descriptor is a pipe, asks for its buffer to hold `bytes`, so
  // that one write of a full output buffer is not cut into several waits
  // for the reader (a pipe holds 64 KiB by default). Best effort: a system
  // that refuses leaves the pipe as it was.
  void widen_pipe(std::size_t bytes);

 private:
  int fd_;
  const char* name_;
};

}  // namespace corvane
