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

#include "api/count_columns.hpp"
#include "api/missing_ref_columns.hpp"
#include "corvane/corvane.hpp"
#include "input/open_input.hpp"
#include "input/record.hpp"
#include "io/byte_stream.hpp"
#include "io/halt.hpp"
#include "io/output.hpp"
#include "layout/lay_out.hpp"
#include "loop/block_writer.hpp"
#include "loop/report.hpp"

namespace corvane {
namespace {

// Standard output for one block at a time.
class BlockSink : public ByteSink {
 public:
  void write(const char* p, std::size_t n) override { data.append(p, n); }
  std::string data;
};

// Nothing goes to standard error: the reader hands reports to its caller.
class NoSink : public ByteSink {
 public:
  void write(const char*, std::size_t) override {}
};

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

ReadError cancelled_error(const std::string& path) {
  return ReadError(ECANCELED, std::strerror(ECANCELED), path == "-" ? std::string() : path);
}

}  // namespace

std::array<std::string_view, 9> Block::fields() const {
  std::array<std::string_view, 9> fields;
  std::string_view rest = head();
  for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
    const std::size_t tab = rest.find('\t');
    fields[i] = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  }
  fields.back() = rest;
  return fields;
}

std::string_view Block::line(int i) const {
  const std::size_t start = i == 0 ? 0 : ends_[static_cast<std::size_t>(i - 1)] + 1;
  return std::string_view(text_).substr(start, ends_[static_cast<std::size_t>(i)] - start);
}

void Block::assign_ends() {
  const char* const start = text_.data();
  const char* const end = start + text_.size();
  const char* at = start;
  for (std::size_t& line_end : ends_) {
    const void* nl = at < end ? std::memchr(at, '\n', static_cast<std::size_t>(end - at)) : nullptr;
    const char* stop = nl != nullptr ? static_cast<const char*>(nl) : end;
    line_end = static_cast<std::size_t>(stop - start);
    at = stop < end ? stop + 1 : end;
  }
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

  std::string path;
  Options options;
  std::atomic<bool> cancelled{false};
  Halt halt;  // before the records, whose reads wait on it
  std::stop_callback<std::function<void()>> stop;
  // Before the records, which may read it from threads until they close.
  Descriptor fd;
  BlockSink out;
  NoSink err;
  Output output{out, err};
  // The command line writes a block of billions of columns one line at a
  // time; a block here is held whole.
  corvane::Options layout{.most_columns = kMostColumns};
  BlockWriter writer{output, layout};
  std::unique_ptr<RecordSource> records;
  Record record;
  std::string over_cap;  // the message of a record over max_columns
  Block block;           // for next(Batch&)
  // What ended a batch early, for the call after it.
  std::exception_ptr deferred;
  bool done = false;
};

namespace {

// Whether `record` would be laid out in more columns than `cap`: the bound
// first, which is quick and exact for plain CIGAR texts, then the count. A
// record whose CIGAR runs out before its bases is laid out all the same, as
// the command line lays it out: it ends in a failure, which is reported as
// the command line reports it, and its lines are held only up to the
// writer's cap.
bool over_cap(const Record& record, std::size_t cap, std::string& message) {
  if (!record.complete || record.seq.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  if (column_bound(record.cigar, record.seq.size()) <= cap) return false;
  const ColumnCount count = count_columns(record.cigar, record.seq.size(), !record.md.empty());
  if (count.columns <= cap || !count.places_all) return false;
  message = too_many_columns(count.columns, cap);
  return true;
}

}  // namespace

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
    while (batch.size() < records && batch.columns().size() < columns && next(s.block)) {
      batch.push_back(s.block);
    }
  } catch (...) {
    if (batch.empty()) throw;
    s.deferred = std::current_exception();
  }
  return !batch.empty();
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
    // A halt ends the input for htslib, which may still hand out the
    // records it had decompressed: none is taken after it.
    while (!s.stopped() && s.records->next(s.record)) {
      if (over_cap(s.record, s.options.max_columns, s.over_cap)) {
        report.head.assign(s.record.head);
        report.message.assign(s.over_cap);
        report.ends_run = false;
        report.kind = "too_many_columns";
        return Item::report;
      }
      s.out.data.clear();
      const Verdict verdict = s.writer.write(s.record);
      if (verdict.written) {
        s.output.flush();
        block.text_.swap(s.out.data);
        block.assign_ends();
        block.columns_ = nullptr;
        block.seq_absent_ = s.record.seq == "*";
        block.ref_missing_.clear();
        if (block.ref().size() < block.match().size()) {
          missing_ref_columns(s.record, block.ref_missing_);
        }
        return Item::block;
      }
      if (verdict.message.empty()) continue;
      report.head.assign(s.record.head);
      report.message.assign(verdict.message);
      report.ends_run = verdict.ends_run;
      report.kind = report_kind(verdict.message);
      if (verdict.ends_run) throw LayoutError(report);
      return Item::report;
    }
    s.done = true;
    if (s.stopped()) throw cancelled_error(s.path);
    return Item::end;
  } catch (const InputError& e) {
    s.done = true;
    if (s.stopped()) throw cancelled_error(s.path);
    throw ReadError(e.error, reason(e, s.path), s.path == "-" ? std::string() : s.path);
  } catch (...) {
    s.done = true;
    throw;
  }
}

}  // namespace corvane
