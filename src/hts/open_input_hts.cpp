// The input's form from its first bytes, and a reader for it, with htslib
// for everything but plain SAM text.
#include <errno.h>
#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "hts/binary_reader.hpp"
#include "hts/hts_faults.hpp"
#include "hts/hts_messages.hpp"
#include "hts/shared_pool.hpp"
#include "hts/whole_blocks.hpp"
#include "input/detect_input.hpp"
#include "input/open_input.hpp"
#include "input/text_reader.hpp"

namespace corvane {
namespace {

int error_of(hFILE* file) {
  const int error = herrno(file);
  return error != 0 ? error : errno;
}

struct CloseStream {
  void operator()(hFILE* file) const { hclose_abruptly(file); }
};
using Stream = std::unique_ptr<hFILE, CloseStream>;

// Plain text: the bytes that htslib read ahead while the form was told, then
// the descriptor itself, read as the plain reader reads it, so that a line
// that comes down a pipe is laid out before the next one is waited for.
class PeekedSource : public ByteSource {
 public:
  PeekedSource(Stream file, int fd, const Halt* halt) : file_(std::move(file)), fd_(fd, halt) {}

  bool ready() override { return file_->end != file_->begin || fd_.ready(); }
  std::optional<std::uint64_t> file_offset() override {
    if (file_->end != file_->begin) return std::nullopt;
    return fd_.file_offset();
  }
  std::size_t read_at(char* p, std::size_t n, std::uint64_t at) override {
    return fd_.read_at(p, n, at);
  }
  void move_to(std::uint64_t at) override { fd_.move_to(at); }

  std::size_t read(char* p, std::size_t n) override {
    const auto held = static_cast<std::size_t>(file_->end - file_->begin);
    if (held == 0) return fd_.read(p, n);
    const ssize_t got = hread(file_.get(), p, std::min(n, held));
    if (got < 0) throw InputError{error_of(file_.get()), {}};
    return static_cast<std::size_t>(got);
  }

 private:
  Stream file_;
  FdSource fd_;
};

struct CloseBgzf {
  void operator()(BGZF* z) const {
    // A run that ends early must not wait for the rest of the input.
    stop_whole_blocks(z->fp);
    (void)bgzf_close(z);
  }
};

// Text compressed with gzip or BGZF, read as if through zcat.
class CompressedSource : public ByteSource {
 public:
  CompressedSource(Stream file, int threads, bool may_wait)
      : messages_(bgzf_watched()), may_wait_(may_wait) {
    z_.reset(bgzf_hopen(file.get(), "r"));
    if (z_ == nullptr) throw InputError{0, "the compressed input cannot be opened"};
    file.release();  // the BGZF stream closes it
    // gzip is inflated as one stream, on the reading thread.
    if (!z_->is_gzip) seat_ = PoolSeat::take(threads);
    // A queue of twice the threads, as htslib sizes its own.
    if (seat_) (void)bgzf_thread_pool(z_.get(), seat_.pool(), 0);
  }

  std::size_t read(char* p, std::size_t n) override {
    // No further than the block at hand, so that a fault in the next one
    // does not take with it the bytes before it.
    const auto left = static_cast<std::size_t>(z_->block_length - z_->block_offset);
    const ssize_t got = bgzf_read(z_.get(), p, left > 0 ? std::min(n, left) : 1);
    if (got < 0) {
      const std::string why = bgzf_fault(z_.get(), messages_);
      throw InputError{0, why.empty() ? "the compressed input cannot be read" : why};
    }
    if (got == 0) {
      const std::string why = bgzf_end_fault(z_.get(), messages_);
      if (!why.empty()) throw InputError{0, why};
    }
    return static_cast<std::size_t>(got);
  }

  std::unique_ptr<Jobs> jobs(int queue) override { return seat_.jobs(queue); }

  // Only the block at hand is sure to be there: threads that decompress
  // ahead may have read all that a pipe held.
  bool ready() override { return !may_wait_ || z_->block_offset < z_->block_length; }

 private:
  HtsMessages messages_;  // outlives the stream's threads
  bool may_wait_;
  PoolSeat seat_;  // the stream closes first
  std::unique_ptr<BGZF, CloseBgzf> z_;
};

// Whether reads of `fd` may wait for input: anything but a regular file.
bool may_wait(int fd) {
  struct stat st;
  return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

}  // namespace

std::unique_ptr<RecordSource> open_input(int fd, InputWait* wait, const InputOptions& options) {
  Stream file(open_whole_blocks(fd, options.halt));
  if (file == nullptr) throw InputError{errno, {}};
  // Byte by byte while the bytes so far could begin a signature: a read of
  // more than the first one waits only when they do.
  char start[kDetectBytes];
  InputForm form = InputForm::undecided;
  for (std::size_t want = 1; form == InputForm::undecided; ++want) {
    const ssize_t got = hpeek(file.get(), start, want);
    if (got < 0) throw InputError{error_of(file.get()), {}};
    form =
        detect_input({start, static_cast<std::size_t>(got)}, static_cast<std::size_t>(got) < want);
  }
  if (form == InputForm::gzip) {
    htsFormat inside;
    if (hts_detect_format2(file.get(), nullptr, &inside) < 0) {
      throw InputError{error_of(file.get()), {}};
    }
    if (inside.format != bam) {
      return std::make_unique<TextReader>(
          std::make_unique<CompressedSource>(std::move(file), options.threads, may_wait(fd)), wait);
    }
    form = InputForm::bam;
  }
  if (form == InputForm::text) {
    return std::make_unique<TextReader>(
        std::make_unique<PeekedSource>(std::move(file), fd, options.halt), wait);
  }
  return open_binary(file.release(), options.threads, {}, {}, may_wait(fd));
}

std::unique_ptr<RecordSource> open_regions(const std::string& path,
                                           const std::vector<std::string>& regions,
                                           const InputOptions& options) {
  Stream file(hopen(path.c_str(), "r"));
  if (file == nullptr) throw InputError{errno, {}};
  htsFormat form;
  if (hts_detect_format2(file.get(), path.c_str(), &form) < 0) {
    throw InputError{error_of(file.get()), {}};
  }
  if (form.format != bam && form.format != cram) {
    throw std::invalid_argument("regions need an indexed BAM or CRAM file, and " + path +
                                " is neither");
  }
  return open_binary(file.release(), options.threads, path, regions);
}

int command_line_threads() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 2;
  return std::max(1, CPU_COUNT(&cpus)) + 1;
}

}  // namespace corvane
