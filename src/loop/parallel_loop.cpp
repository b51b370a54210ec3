#include "loop/parallel_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "input/record_copies.hpp"
#include "layout/lay_out.hpp"
#include "loop/report.hpp"

namespace corvane {
namespace {

// A batch closes at about this many bytes, its records' copies and their
// estimated blocks together: enough to make handing it over cheap, little
// enough that the batches in flight stay within a few MiB.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
constexpr std::size_t kBatchRecords = 4096;
// Text weighs this much more: its blocks come to about half again its size.
constexpr std::size_t kTextWeight = 3;
// Bytes of text read at a time, as the line reader reads them.
constexpr std::size_t kReadBytes = std::size_t{1} << 17;
// The first read past the end of a range, for the rest of its last line.
constexpr std::size_t kPastRange = std::size_t{4} << 10;
// Bytes of a regular file that a thread takes at a time: as many as the
// batches in flight may hold together, within these bounds. A line that runs
// past a range's end is read again in part, so a range holds many long reads.
constexpr std::size_t kRangesBytes = std::size_t{3} << 19;
constexpr std::size_t kLeastRange = std::size_t{64} << 10;
constexpr std::size_t kMostRange = std::size_t{512} << 10;
// A record with more columns, or more bytes, than this is not copied into a
// batch but laid out on the reading thread, streaming as on one thread.
constexpr std::size_t kMostColumns = std::size_t{1} << 20;
// The buffers that the threads keep for themselves, all together: a thread
// that fills one taken from another thread's processor waits on its cache.
// Two at least: about what a range fills.
constexpr std::size_t kKeptBuffers = 12;
constexpr std::size_t kLeastKept = 2;
// A batch that once held this much gives its memory back.
constexpr std::size_t kKeptCapacity = std::size_t{4} << 20;

// Room for n more bytes after the `used` bytes of `text`, which holds
// `room` bytes and then kPadding; the bytes it holds are kept.
char* room_for(std::unique_ptr<char[]>& text, std::size_t& room, std::size_t used, std::size_t n) {
  if (room - used < n) {
    const std::size_t more = std::max(used + n, 2 * room);
    std::unique_ptr<char[]> bigger(new char[more + kPadding]);
    if (used != 0) std::memcpy(bigger.get(), text.get(), used);
    text = std::move(bigger);
    room = more;
  }
  return text.get() + used;
}

std::size_t kept_buffers(int threads) {
  return std::max(kLeastKept, kKeptBuffers / static_cast<std::size_t>(std::max(threads, 1)));
}

}  // namespace

struct ParallelLoop::Batch {
  RecordCopies records;
  // Then whole lines of text, after the records: the text past the first
  // record, read straight into the batch. `text_size` bytes of lines, then
  // at least kPadding readable bytes.
  std::unique_ptr<char[]> text;
  std::size_t text_room = 0;     // bytes at `text`, less kPadding
  std::size_t text_used = 0;     // bytes read into it: a part of a line may follow the lines
  std::size_t text_size = 0;     // bytes of whole lines
  std::size_t text_scanned = 0;  // bytes of it known to hold no line feed after text_size
  std::size_t weight = 0;        // bytes copied, and the blocks' bytes expected

  // What the layout made, in order: pieces of the tape for either stream,
  // and records left to the writer (a block wider than a batch should hold,
  // which column_bound() could not foresee).
  struct Piece {
    enum Kind : std::uint8_t { out, err, deferred, deferred_line } kind;
    // Bytes of the tape, the deferred record's index, or where its line
    // begins in the text.
    std::size_t size;
    // The piece's bytes are those of buffers[buffer], not of the tape.
    int buffer = -1;
  };
  std::string tape;
  std::vector<Piece> pieces;
  // A stream's whole buffers, taken rather than copied into the tape.
  std::vector<std::unique_ptr<char[]>> buffers;
  bool ends_run = false;
  std::exception_ptr error;
  std::optional<InputError> failed;  // a read that failed after its lines
  Buffers* pool = nullptr;           // where its buffers go back to
  bool done = false;                 // under the loop's mutex

  void add(const Record& r, std::size_t columns) {
    weight += records.add(r, columns) + r.head.size() + 3 * columns + 4;
  }

  // Room for n more bytes of text, those read so far kept.
  char* text_room_for(std::size_t n) { return room_for(text, text_room, text_used, n); }

  // Marks the whole lines read so far: up to the last line feed, or to the
  // end of the input.
  void find_lines(bool at_end) {
    const std::size_t from = std::max(text_size, text_scanned);
    const void* nl =
        text_used > from ? memrchr(text.get() + from, '\n', text_used - from) : nullptr;
    if (nl != nullptr) {
      text_size = static_cast<std::size_t>(static_cast<const char*>(nl) - text.get()) + 1;
    }
    text_scanned = text_used;
    if (at_end) text_size = text_used;
  }

  // Reads from `source` after the bytes read so far; false at its end.
  // After a fault, only the whole lines before it are kept.
  bool read(ByteSource& source, std::optional<InputError>& failed) {
    char* to = text_room_for(kReadBytes);
    try {
      const std::size_t got = source.read(to, kReadBytes);
      text_used += got;
      return got != 0;
    } catch (InputError& e) {
      text_used = text_scanned = text_size;
      failed = std::move(e);
      return true;
    }
  }

  // Keeps a copy of `line` for the writer; where it begins.
  std::size_t keep(std::string_view line) {
    const std::size_t at = text_used;
    char* to = text_room_for(line.size() + 1);
    std::memcpy(to, line.data(), line.size());
    to[line.size()] = '\n';
    text_used = text_size = at + line.size() + 1;
    return at;
  }

  // The line of text that begins at `at`.
  std::string_view line(std::size_t at) const {
    const char* p = text.get() + at;
    const void* nl = std::memchr(p, '\n', text_size - at);
    return {p, nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - p)
                             : text_size - at};
  }

  void put(Piece::Kind kind, std::unique_ptr<char[]> buffer, std::size_t n) {
    pieces.push_back({kind, n, static_cast<int>(buffers.size())});
    buffers.push_back(std::move(buffer));
  }

  void put(Piece::Kind kind, const char* p, std::size_t n) {
    if (!pieces.empty() && pieces.back().kind == kind && pieces.back().buffer < 0) {
      pieces.back().size += n;
    } else {
      pieces.push_back({kind, n});
    }
    tape.append(p, n);
  }

  void clear() {
    records.clear(kKeptCapacity);
    tape.clear();
    if (tape.capacity() > kKeptCapacity) tape.shrink_to_fit();
    if (text_room > kKeptCapacity) {
      text.reset();
      text_room = 0;
    }
    text_used = 0;
    text_scanned = 0;
    failed.reset();
    pieces.clear();
    text_size = 0;
    weight = 0;
    ends_run = false;
    error = nullptr;
    done = false;
  }
};

// Buffers of the streams' size, handed from the layout to the writer and
// back. A thread's own buffers come back to it, to be filled again while
// they are still in its processor's cache; past `kept` of them, they go to
// the shared ones (`overflow`), so that no thread hoards them.
struct ParallelLoop::Buffers {
  explicit Buffers(Buffers* overflow = nullptr, std::size_t kept = 0)
      : overflow(overflow), kept(kept) {}

  std::unique_ptr<char[]> take(std::size_t size) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!spare.empty()) {
        std::unique_ptr<char[]> buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
      }
    }
    if (overflow != nullptr) return overflow->take(size);
    return std::unique_ptr<char[]>(new char[size]);
  }
  void give(std::vector<std::unique_ptr<char[]>>& buffers) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      for (std::unique_ptr<char[]>& b : buffers) {
        if (overflow != nullptr && spare.size() >= kept) break;
        spare.push_back(std::move(b));
      }
    }
    if (overflow != nullptr) {
      std::erase(buffers, nullptr);
      overflow->give(buffers);
    }
    buffers.clear();
  }

  Buffers* overflow;
  const std::size_t kept;
  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> spare;
};

// One thread's layout: a block writer whose streams are the tape of the
// batch at hand.
struct ParallelLoop::Layer {
  class Tape : public ByteSink {
   public:
    Tape(Batch::Piece::Kind kind, Buffers& buffers) : kind_(kind), buffers_(buffers) {}
    void write(const char* p, std::size_t n) override { batch->put(kind_, p, n); }
    // A full buffer is kept as it is, rather than copied.
    void write_buffer(std::unique_ptr<char[]>& buffer, std::size_t size, std::size_t n) override {
      if (n < size / 4) return write(buffer.get(), n);
      batch->put(kind_, std::move(buffer), n);
      batch->pool = &buffers_;
      buffer = buffers_.take(size);
    }
    Batch* batch = nullptr;

   private:
    Batch::Piece::Kind kind_;
    Buffers& buffers_;
  };

  Layer(const Options& options, unsigned seed, Buffers& buffers)
      : out(Batch::Piece::out, buffers),
        err(Batch::Piece::err, buffers),
        output(out, err),
        writer(output, options),
        jitter(options.jitter),
        random(seed) {
    lines.header({});  // past the header: lines come after the first record
  }

  // Lays `record` out into the batch; false when it ends the run.
  // `bound`: the record's column_bound(), when it is known. `deferred()`:
  // the piece that leaves the record to the writer.
  template <class Deferred>
  bool write(Batch& b, const Record& record, Deferred deferred,
             std::optional<std::size_t> bound = std::nullopt) {
    Verdict verdict;
    try {
      verdict = bound ? writer.write(record, *bound) : writer.write(record);
    } catch (const std::length_error&) {
      output.flush();
      b.pieces.push_back(deferred());
      return true;
    }
    if (verdict.message.empty()) return true;
    output.to_err(report_text(record.head, verdict.message, verdict.ends_run));
    b.ends_run = verdict.ends_run;
    return !verdict.ends_run;
  }

  // Lays out a line of text; false when it ends the run. `kept()`: where
  // the batch keeps the line, for the writer, should the line be left to it.
  template <class Kept>
  bool write_line(Batch& b, std::string_view line, Kept kept) {
    if (line.size() > widest) {
      // Too long to hold its block here: the writer lays it out.
      output.flush();
      b.pieces.push_back({Batch::Piece::deferred_line, kept()});
      return true;
    }
    if (!lines.take(line, record)) return true;
    return write(b, record, [&] { return Batch::Piece{Batch::Piece::deferred_line, kept()}; });
  }

  // Lays out into `b` what `body` writes; a fault (other than the input's,
  // which `body` keeps) is kept in the batch, after what came before it.
  template <class Body>
  void into(Batch& b, Body body) {
    out.batch = err.batch = &b;
    try {
      pause();
      body();
      output.flush();
    } catch (...) {
      b.error = std::current_exception();
      try {
        output.flush();
      } catch (...) {
        // The run ends with the first fault all the same.
      }
    }
  }

  // The batch's records; false when one ends the run.
  bool write_records(Batch& b) {
    for (std::size_t i = 0; i < b.records.size(); ++i) {
      const auto deferred = [i] { return Batch::Piece{Batch::Piece::deferred, i}; };
      if (!write(b, b.records.record(i), deferred, b.records.bound(i))) return false;
    }
    return true;
  }

  void lay_out(Batch& b) {
    into(b, [&] {
      if (!write_records(b)) return;
      for (std::size_t at = 0; at < b.text_size;) {
        const std::string_view line = b.line(at);
        if (!write_line(b, line, [at] { return at; })) return;
        at += line.size() + 1;
      }
    });
  }

  // For the tests: a pause of up to a fifth of a millisecond, now and then.
  void pause() {
    if (!jitter) return;
    const unsigned r = random() % 8;
    if (r < 3) std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
    if (r == 3) std::this_thread::yield();
  }

  Tape out, err;
  Output output;
  BlockWriter writer;
  LineRecords lines;
  Record record;
  std::size_t widest = SIZE_MAX;  // longest line laid out here
  // Text read here, line by line, for ranges of a file: one buffer, which
  // stays in this processor's cache. `text_used` bytes, then kPadding.
  std::unique_ptr<char[]> text;
  std::size_t text_room = 0, text_used = 0;

  char* text_room_for(std::size_t n) { return room_for(text, text_room, text_used, n); }
  bool jitter;
  std::minstd_rand random;
};

ParallelLoop::ParallelLoop(Output& out, ByteSink& out_sink, ByteSink& err_sink,
                           const Options& options)
    : buffers_(std::make_unique<Buffers>()),
      helper_buffers_(std::make_unique<Buffers>(buffers_.get(), kept_buffers(options.threads))),
      out_(out),
      out_sink_(out_sink),
      err_sink_(err_sink),
      options_(options),
      layer_options_(options),
      batch_bytes_(options.batch_bytes != 0 ? options.batch_bytes : kBatchBytes),
      widest_(options.batch_bytes != 0 ? options.batch_bytes : kMostColumns),
      most_in_flight_(2 * static_cast<std::size_t>(std::max(options.threads, 1)) + 1),
      most_ranges_(static_cast<std::size_t>(std::max(options.threads, 1)) + 2),
      direct_(out, options),
      range_bytes_(options.batch_bytes != 0
                       ? options.batch_bytes
                       : std::clamp(kRangesBytes / most_ranges_, kLeastRange, kMostRange)) {
  direct_lines_.header({});
  // Lines past a batch's width are refused (std::length_error) and left to
  // the writer, rather than held on a layout thread. Tests that set the
  // batches' size get records of either kind from narrower ones.
  const std::size_t most = options.batch_bytes != 0 ? widest_ / 2 : widest_;
  layer_options_.most_columns = std::min(options.most_columns, most);
  if (!options.exact_line_cap) layer_options_.line_cap = std::min(options.line_cap, most);
  helper_ = std::make_unique<Layer>(layer_options_, 1, *helper_buffers_);
  helper_->widest = widest_;
  filling_ = fresh();
}

void ParallelLoop::start(std::unique_ptr<Jobs> jobs) {
  jobs_ = std::move(jobs);
}

void ParallelLoop::start_workers() {
  if (jobs_ != nullptr) return;
  for (int i = 1; i < options_.threads; ++i) threads_.emplace_back(&ParallelLoop::work, this, i);
}

ParallelLoop::~ParallelLoop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    ended_ = true;
  }
  work_ready_.notify_all();
  range_done_.notify_all();
  for (std::thread& t : threads_) t.join();
  jobs_.reset();  // waits for the jobs it took
}

void* ParallelLoop::lay_out_waiting(void* loop) {
  auto& self = *static_cast<ParallelLoop*>(loop);
  Batch* batch;
  std::unique_ptr<Layer> layer;
  {
    const std::lock_guard<std::mutex> lock(self.mutex_);
    if (self.stop_ || self.waiting_.empty()) return nullptr;
    batch = self.waiting_.front();
    self.waiting_.pop_front();
    if (!self.layers_.empty()) {
      layer = std::move(self.layers_.back());
      self.layers_.pop_back();
    }
  }
  if (layer == nullptr) {
    layer = std::make_unique<Layer>(
        self.layer_options_, static_cast<unsigned>(self.threads_.size()) + 2, *self.buffers_);
    layer->widest = self.widest_;
  }
  layer->lay_out(*batch);
  {
    const std::lock_guard<std::mutex> lock(self.mutex_);
    batch->done = true;
    self.layers_.push_back(std::move(layer));
  }
  self.batch_done_.notify_one();
  return nullptr;
}

void ParallelLoop::work(int index) {
  Layer layer(layer_options_, static_cast<unsigned>(index) + 1, *buffers_);
  layer.widest = widest_;
  for (;;) {
    Batch* batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
      if (stop_) return;
      batch = waiting_.front();
      waiting_.pop_front();
    }
    layer.lay_out(*batch);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      batch->done = true;
    }
    batch_done_.notify_one();
  }
}

std::unique_ptr<ParallelLoop::Batch> ParallelLoop::fresh() {
  {
    const std::lock_guard<std::mutex> lock(spare_mutex_);
    if (!spare_.empty()) {
      std::unique_ptr<Batch> batch = std::move(spare_.back());
      spare_.pop_back();
      return batch;
    }
  }
  return std::make_unique<Batch>();
}

void ParallelLoop::recycle(std::unique_ptr<Batch> batch) {
  (batch->pool != nullptr ? batch->pool : buffers_.get())->give(batch->buffers);
  batch->pool = nullptr;
  batch->clear();
  const std::lock_guard<std::mutex> lock(spare_mutex_);
  spare_.push_back(std::move(batch));
}

bool ParallelLoop::take(const Record& record) {
  const std::size_t columns = column_bound(record);
  if (columns > widest_ || record.size > widest_) {
    // In its place in the output: after everything before it.
    if (!drain()) return false;
    ended_ = !write_direct(record);
    return !ended_;
  }
  filling_->add(record, columns);
  if (filling_->weight < batch_bytes_ && filling_->records.size() < kBatchRecords) return true;
  submit();
  return write_batches(most_in_flight_);
}

bool ParallelLoop::take_text(ByteSource& source, std::string_view rest, bool at_end,
                             std::optional<InputError> failed) {
  // An empty rest may have no storage at all: memcpy must not see it.
  if (!rest.empty()) std::memcpy(filling_->text_room_for(rest.size()), rest.data(), rest.size());
  filling_->text_used = rest.size();
  for (;;) {
    Batch& b = *filling_;
    b.find_lines(at_end);
    if (b.text_size * kTextWeight + b.weight >= batch_bytes_ || at_end || failed) {
      b.weight += kTextWeight * b.text_size;
      submit();
      if (!write_batches(most_in_flight_)) return false;
      if (failed) throw std::move(*failed);
      if (at_end) return true;
    }
    // The next read, straight into the batch.
    before_read(source);
    at_end = !filling_->read(source, failed);
  }
}

int ParallelLoop::run(TextReader& text) {
  try {
    // The header and the first record as on one thread, which may find the
    // input to be no SAM; then the rest as text.
    Record record;
    if (text.next(record)) {
      if (!take(record)) return 1;
      bool at_end;
      std::optional<InputError> failed;
      const std::string_view rest = text.rest(at_end, failed);
      // A regular file is read in ranges at once; anything else as it comes.
      const std::optional<std::uint64_t> at =
          jobs_ == nullptr && !at_end && !failed ? text.source().file_offset() : std::nullopt;
      if (at) return take_ranges(text.source(), *at, rest);
      start_workers();
      if (!take_text(text.source(), rest, at_end, std::move(failed))) return 1;
    }
  } catch (const Ended&) {
    return 1;
  } catch (const InputError&) {
    if (!drain()) return 1;
    throw;
  }
  return drain() ? 0 : 1;
}

void ParallelLoop::submit() {
  if (filling_->records.empty() && filling_->text_size == 0) return;
  // The part of a line after the whole lines goes on to the next batch.
  std::unique_ptr<Batch> next = fresh();
  Batch& b = *filling_;
  const std::size_t tail = b.text_used - b.text_size;
  if (tail != 0) std::memcpy(next->text_room_for(tail), b.text.get() + b.text_size, tail);
  next->text_used = next->text_scanned = tail;
  b.text_used = b.text_size;
  Batch* batch = filling_.get();
  const bool shared = threads_.empty() && jobs_ != nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    in_flight_.push_back(std::exchange(filling_, nullptr));
    if (!threads_.empty() || shared) waiting_.push_back(batch);
  }
  filling_ = std::move(next);
  if (shared) {
    // A job that finds no batch waiting, or none run, costs nothing: this
    // thread lays out what is left.
    (void)jobs_->run(&ParallelLoop::lay_out_waiting, this);
    return;
  }
  if (threads_.empty()) {
    // No other thread: the batch is laid out here and now.
    helper_->lay_out(*batch);
    batch->done = true;
    return;
  }
  work_ready_.notify_one();
}

bool ParallelLoop::write_batches(std::size_t keep) {
  for (;;) {
    Batch* front;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (in_flight_.empty()) return true;
      front = in_flight_.front().get();
      if (!front->done) {
        if (in_flight_.size() <= keep) return true;
        if (!waiting_.empty()) {
          // Rather than wait, lay out the oldest batch that no thread has
          // taken yet.
          Batch* batch = waiting_.front();
          waiting_.pop_front();
          lock.unlock();
          helper_->lay_out(*batch);
          lock.lock();
          batch->done = true;
          continue;
        }
        batch_done_.wait(lock, [front] { return front->done; });
      }
    }
    std::unique_ptr<Batch> batch;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      batch = std::move(in_flight_.front());
      in_flight_.pop_front();
    }
    const bool going_on = write(*batch);
    recycle(std::move(batch));
    if (!going_on) {
      ended_ = true;
      return false;
    }
  }
}

bool ParallelLoop::drain() {
  if (ended_) return false;
  submit();
  if (!write_batches(0)) return false;
  out_.flush();
  return true;
}

bool ParallelLoop::write(const Batch& batch) {
  std::size_t at = 0;
  for (const Batch::Piece& piece : batch.pieces) {
    if (piece.kind == Batch::Piece::deferred) {
      if (!write_direct(batch.records.record(piece.size))) return false;
      continue;
    }
    if (piece.kind == Batch::Piece::deferred_line) {
      Record record;
      direct_lines_.take(batch.line(piece.size), record);
      if (!write_direct(record)) return false;
      continue;
    }
    // The streams' buffers first, which hold what was written directly.
    out_.flush();
    ByteSink& sink = piece.kind == Batch::Piece::out ? out_sink_ : err_sink_;
    if (piece.buffer >= 0) {
      sink.write(batch.buffers[piece.buffer].get(), piece.size);
      continue;
    }
    sink.write(batch.tape.data() + at, piece.size);
    at += piece.size;
  }
  if (batch.error) std::rethrow_exception(batch.error);
  return !batch.ends_run;
}

bool ParallelLoop::write_direct(const Record& record) {
  const Verdict verdict = direct_.write(record);
  if (verdict.message.empty()) return true;
  out_.to_err(report_text(record.head, verdict.message, verdict.ends_run));
  return !verdict.ends_run;
}

int ParallelLoop::take_ranges(ByteSource& file, std::uint64_t at, std::string_view read_past) {
  file_ = &file;
  file_at_ = at;
  Batch* first;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    first = filling_.get();
    in_flight_.push_back(std::exchange(filling_, fresh()));
    next_range_ = 1;
  }
  // Each thread's buffers come back to it, to be filled again while they
  // are still in its processor's cache.
  for (int i = 1; i < options_.threads; ++i) {
    pools_.push_back(std::make_unique<Buffers>(buffers_.get(), kept_buffers(options_.threads)));
    layers_.push_back(
        std::make_unique<Layer>(layer_options_, static_cast<unsigned>(i) + 1, *pools_.back()));
    layers_.back()->widest = widest_;
    threads_.emplace_back(&ParallelLoop::ranges, this, std::ref(*layers_.back()));
  }
  const std::optional<std::uint64_t> file_end = lay_out_range(*helper_, *first, 0, read_past);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    range_laid_out(*first, file_end);
  }
  range_done_.notify_all();
  ranges(*helper_);
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  if (fault_ != nullptr) {
    in_flight_.clear();  // read past a fault, or after the end of the run
    std::rethrow_exception(fault_);
  }
  if (ended_) return 1;
  // The descriptor read to its end, as one thread leaves it: a command
  // after this one on the same input reads nothing again.
  file.move_to(*file_end_);
  return 0;
}

void ParallelLoop::range_laid_out(Batch& batch, std::optional<std::uint64_t> file_end) {
  // A range taken past the end, before the end was known, reads nothing and
  // says the file ends where the range would have begun: the least is true.
  if (file_end) file_end_ = std::min(file_end_.value_or(UINT64_MAX), *file_end);
  batch.done = true;
}

void ParallelLoop::ranges(Layer& layer) {
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    while (!stopping()) {
      if (write_front(lock)) continue;
      if (!file_end_ && in_flight_.size() < most_ranges_) {
        // Taken in order, so that the batches stay in the file's order.
        const std::uint64_t k = next_range_++;
        in_flight_.push_back(fresh());
        Batch& batch = *in_flight_.back();
        lock.unlock();
        const std::optional<std::uint64_t> file_end = lay_out_range(layer, batch, k);
        lock.lock();
        range_laid_out(batch, file_end);
        range_done_.notify_all();
        continue;
      }
      if (file_end_ && !writing_ && in_flight_.empty()) break;
      range_done_.wait(lock);
    }
  } catch (...) {
    // A fault outside the layout, which keeps its own: memory, most likely.
    if (!lock.owns_lock()) lock.lock();
    if (fault_ == nullptr) fault_ = std::current_exception();
  }
  lock.unlock();
  range_done_.notify_all();
}

std::optional<std::uint64_t> ParallelLoop::lay_out_range(Layer& layer, Batch& b, std::uint64_t k,
                                                         std::string_view read_past) {
  // The lines that begin in [begin, end) of the file, read a piece at a time
  // into the layer's buffer. Past range 0, whether one begins at `begin`
  // shows in the byte before it.
  const std::uint64_t begin = file_at_ + k * range_bytes_;
  const std::uint64_t end = begin + range_bytes_;
  std::uint64_t at = k == 0 ? begin : begin - 1;  // the next byte to read
  std::uint64_t eof = UINT64_MAX;
  // Range 0 goes on from the bytes read past the first record, which came
  // from this descriptor (none when the record ended where a read did).
  layer.text_used = 0;
  if (!read_past.empty()) {
    std::memcpy(layer.text_room_for(read_past.size()), read_past.data(), read_past.size());
    layer.text_used = read_past.size();
  }
  std::uint64_t held_at = at - layer.text_used;  // the file's offset of text[0]
  bool started = k == 0;
  layer.into(b, [&] {
    if (!layer.write_records(b)) return;
    std::size_t line = 0;  // where the next line begins in the text
    for (;;) {
      // Only the line begun is kept.
      if (line != 0) {
        layer.text_used -= line;
        std::memmove(layer.text.get(), layer.text.get() + line, layer.text_used);
        held_at += line;
        line = 0;
      }
      // Past the range only the line begun is wanted: a little at first,
      // then twice as much each time.
      const std::size_t want =
          at < end
              ? std::min<std::uint64_t>(kReadBytes, end - at)
              : std::min<std::uint64_t>(kReadBytes, std::max<std::uint64_t>(kPastRange, at - end));
      char* to = layer.text_room_for(want);
      std::size_t got;
      try {
        got = file_->read_at(to, want, at);
      } catch (InputError& e) {
        // After the whole lines before it.
        b.failed = std::move(e);
        eof = 0;
        return;
      }
      layer.text_used += got;
      at += got;
      if (got == 0) eof = at;
      const char* text = layer.text.get();
      if (!started) {
        const void* nl = std::memchr(text, '\n', layer.text_used);
        if (nl == nullptr) {
          // No line begins here yet: a line that began before runs on.
          if (at >= end || eof != UINT64_MAX) return;
          held_at = at;
          layer.text_used = 0;
          continue;
        }
        line = static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1;
        started = true;
      }
      for (;;) {
        // Lines that begin past the range are the next range's.
        if (held_at + line >= end) return;
        const void* nl = std::memchr(text + line, '\n', layer.text_used - line);
        if (nl == nullptr) break;
        const std::string_view l(
            text + line, static_cast<std::size_t>(static_cast<const char*>(nl) - text) - line);
        if (!layer.write_line(b, l, [&] { return b.keep(l); })) return;
        line += l.size() + 1;
      }
      if (eof != UINT64_MAX) {
        // The input's last line, without its line feed.
        const std::string_view l(text + line, layer.text_used - line);
        if (!l.empty()) layer.write_line(b, l, [&] { return b.keep(l); });
        return;
      }
    }
  });
  // At the end, unless lines begin after the range.
  if (eof > end) return std::nullopt;
  return eof;
}

bool ParallelLoop::write_front(std::unique_lock<std::mutex>& lock) {
  if (writing_ || in_flight_.empty() || !in_flight_.front()->done) return false;
  std::unique_ptr<Batch> batch = std::move(in_flight_.front());
  in_flight_.pop_front();
  writing_ = true;
  lock.unlock();
  bool going_on = false;
  std::exception_ptr fault;
  try {
    going_on = write(*batch);
  } catch (...) {
    fault = std::current_exception();
  }
  std::optional<InputError> batch_failed = std::move(batch->failed);
  recycle(std::move(batch));
  lock.lock();
  writing_ = false;
  if (going_on && batch_failed) fault = std::make_exception_ptr(std::move(*batch_failed));
  if (fault != nullptr && fault_ == nullptr) fault_ = fault;
  if (!going_on) ended_ = true;
  range_done_.notify_all();
  return true;
}

void ParallelLoop::before_read(ByteSource& source) {
  if (source.ready()) return;
  if (!drain()) throw Ended{};
}

}  // namespace corvane
