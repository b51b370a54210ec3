// The library's reader: the command line's record loop, one block at a time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "api/block_text.hpp"
#include "api/record_layout.hpp"
#include "api/records_data.hpp"
#include "corvane/corvane.hpp"
#include "input/open_input.hpp"
#include "input/record.hpp"
#include "io/byte_stream.hpp"
#include "io/halt.hpp"
#include "layout/lay_out.hpp"
#include "loop/report.hpp"

namespace corvane {
namespace {

struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd > STDERR_FILENO) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

int open_path(const std::string& path) {
  if (path == "-") return STDIN_FILENO;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ReadError(errno, std::strerror(errno), path);
  return fd;
}

// The command line's reason for a read error, said of the input at `path`.
std::string reason(const InputError& e, const std::string& path) {
  if (e.of_input) return (path == "-" ? "standard input " : "the input ") + e.reason;
  return e.reason.empty() ? std::strerror(e.error) : e.reason;
}

// The threads of Options::threads for a number the caller did not choose.
int threads_of(int asked) {
  return asked >= 0 ? asked : std::min(command_line_threads(), 4);
}

// Options as given, once they are found sound; before anything is opened.
Reader::Options checked(Reader::Options options) {
  if (options.max_columns == 0 || options.max_columns > kMostColumns) {
    throw std::invalid_argument("max_columns must be from 1 to " + std::to_string(kMostColumns));
  }
  return options;
}

// Records read ahead keep this much of their storage from call to call.
constexpr std::size_t kKeptRecordBytes = std::size_t{16} << 20;

ReadError cancelled_error(const std::string& path) {
  return ReadError(ECANCELED, std::strerror(ECANCELED), path == "-" ? std::string() : path);
}

}  // namespace

std::array<std::string_view, 9> Block::fields() const {
  return head_fields(head());
}

std::string_view Block::line(int i) const {
  const std::size_t start = i == 0 ? 0 : ends_[static_cast<std::size_t>(i - 1)] + 1;
  return std::string_view(text_).substr(start, ends_[static_cast<std::size_t>(i)] - start);
}

void Block::assign_ends() {
  ends_ = line_ends(text_);
}

std::string Report::text() const {
  return report_text(head, message, ends_run);
}

LayoutError::LayoutError(Report report)
    : std::runtime_error(report.head + "\n" + report.message), report_(std::move(report)) {}

ReadError::ReadError(int error, const std::string& reason, std::string path)
    : std::system_error(
          error != 0 ? std::error_code(error, std::generic_category()) : std::error_code(), reason),
      reason_(reason),
      path_(std::move(path)) {}

struct Reader::State {
  State(const std::string& path, Options options)
      : path(path),
        options(std::move(options)),
        // Set before the input is opened, so that a wait for the header
        // gives up too.
        stop(this->options.stop, [this] { cancel(); }),
        // An unknown path fails here, as a file that cannot be opened.
        fd(this->options.regions.empty() ? open_path(path) : -1) {}

  // Raises the halt: a read that waits lets go.
  void cancel() noexcept {
    cancelled.store(true, std::memory_order_release);
    halt.raise();
  }
  // Whether the caller asked to stop; the halt alone is raised too when a
  // stream closes.
  bool stopped() const noexcept { return cancelled.load(std::memory_order_acquire); }

  // The next record into `record`; false at the end of the input. Throws
  // ReadError, ECANCELED once the caller asked to stop. Done after either.
  bool next_record() {
    try {
      // A halt ends the input for htslib, which may still hand out the
      // records it had decompressed: none is taken after it.
      if (!stopped() && records->next(record)) return true;
    } catch (const InputError& e) {
      done = true;
      if (stopped()) throw cancelled_error(path);
      throw ReadError(e.error, reason(e, path), path == "-" ? std::string() : path);
    }
    done = true;
    if (stopped()) throw cancelled_error(path);
    return false;
  }

  std::string path;
  Options options;
  std::atomic<bool> cancelled{false};
  Halt halt;  // before the records, whose reads wait on it
  std::stop_callback<std::function<void()>> stop;
  // Before the records, which may read it from threads until they close.
  Descriptor fd;
  detail::RecordLayout layout;
  std::unique_ptr<RecordSource> records;
  Record record;
  Report report;  // for next(Batch&)
  // What ended a batch early, for the call after it.
  std::exception_ptr deferred;
  bool done = false;
};

Reader::Reader(const std::string& path) : Reader(path, Options()) {}

Reader::Reader(const std::string& path, Options options)
    : state_(std::make_unique<State>(path, checked(std::move(options)))) {
  State& s = *state_;
  const std::string shown = path == "-" ? std::string() : path;
  const InputOptions input{.threads = threads_of(s.options.threads), .halt = &s.halt};
  try {
    if (s.options.regions.empty()) {
      s.records = open_input(s.fd.fd, nullptr, input);
    } else {
      if (path == "-") {
        throw std::invalid_argument("regions need an indexed BAM or CRAM file, not standard input");
      }
      s.records = open_regions(path, s.options.regions, input);
    }
  } catch (const InputError& e) {
    if (s.stopped()) throw cancelled_error(path);
    throw ReadError(e.error, reason(e, path), shown);
  }
  // A halt may end the input early rather than fail it.
  if (s.stopped()) throw cancelled_error(path);
}

Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

void Reader::cancel() noexcept {
  if (state_ != nullptr) state_->cancel();
}

bool Reader::next(Batch& batch, std::size_t records, std::size_t columns) {
  if (records == 0) throw std::invalid_argument("a batch holds at least one record");
  batch.clear();
  if (state_ == nullptr) return false;
  State& s = *state_;
  if (s.deferred) std::rethrow_exception(std::exchange(s.deferred, nullptr));
  try {
    while (!s.done && batch.size() < records && batch.columns().size() < columns &&
           s.next_record()) {
      const Record& r = s.record;
      if (s.layout.lay_out(r, column_bound(r), s.options.max_columns, batch, s.report) ==
              detail::RecordLayout::Made::report &&
          s.options.on_report) {
        s.options.on_report(s.report);
      }
    }
  } catch (...) {
    // A record that ends the run ends the reader too.
    s.done = true;
    if (batch.empty()) throw;
    s.deferred = std::current_exception();
  }
  return !batch.empty();
}

bool Reader::read(Records& records, std::size_t count, std::size_t columns) {
  if (count == 0) throw std::invalid_argument("a batch holds at least one record");
  if (records.data_ == nullptr) records.data_ = std::make_unique<Records::Data>();
  Records::Data& d = *records.data_;
  d.copies.clear(kKeptRecordBytes);
  d.columns = 0;
  d.head_bytes = 0;
  if (state_ == nullptr) return false;
  State& s = *state_;
  d.max_columns = s.options.max_columns;
  if (s.deferred) std::rethrow_exception(std::exchange(s.deferred, nullptr));
  if (s.done) return false;
  try {
    while (d.copies.size() < count && d.columns < columns && s.next_record()) {
      const std::size_t bound = column_bound(s.record);
      d.copies.add(s.record, bound);
      d.head_bytes += s.record.head.size();
      // A record over the cap is reported, and lays out no columns: a
      // CIGAR can ask for billions.
      if (bound <= d.max_columns) d.columns += bound;
    }
  } catch (...) {
    if (d.copies.empty()) throw;
    s.deferred = std::current_exception();
  }
  return !d.copies.empty();
}

bool Reader::next(Block& block) {
  Report report;
  for (;;) {
    switch (next(block, report)) {
      case Item::block:
        return true;
      case Item::end:
        return false;
      case Item::report:
        if (state_->options.on_report) state_->options.on_report(report);
        break;
    }
  }
}

Reader::Item Reader::next(Block& block, Report& report) {
  if (state_ == nullptr || state_->done) return Item::end;
  State& s = *state_;
  try {
    while (s.next_record()) {
      switch (s.layout.lay_out(s.record, s.options.max_columns, block, report)) {
        case detail::RecordLayout::Made::block:
          return Item::block;
        case detail::RecordLayout::Made::report:
          return Item::report;
        case detail::RecordLayout::Made::nothing:
          break;
      }
    }
    return Item::end;
  } catch (...) {
    // A record that ends the run ends the reader too.
    s.done = true;
    throw;
  }
}

}  // namespace corvane
