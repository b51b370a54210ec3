// The record loop on several threads: records read in batches, laid out on
// any thread, written in input order.
//
// The thread that reads also writes: a batch goes out once it and every
// batch before it are laid out, and while the oldest is not, the reader lays
// out a waiting batch itself rather than sit idle. What a batch makes is
// kept as one tape of pieces, each for standard output or standard error, so
// the two streams, and their merge, get what the loop on one thread gives.
// A record that ends the run ends its batch; nothing after it is written.
//
// SAM text past its first record is read straight into the batches, whole
// lines unsplit, for the layout to split. From a regular file, on threads
// of the loop's own, each thread reads a range of the file at its offset and
// lays out the lines that begin in it: the reads run at once, and the text is
// laid out by the processor that read it, not fetched from another's cache.
// Whichever thread finds the oldest batch laid out writes it. Otherwise (a
// pipe, or threads shared with the decompression) the thread that calls
// run() reads and writes, and the others lay out.
//
// Records too wide to hold (more columns or bytes than a batch should carry)
// are laid out by the reading thread in their place, straight to the
// streams, a line at a time if need be, as on one thread: records of other
// readers without a copy, lines of text from the batch that holds them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "input/record.hpp"
#include "input/text_reader.hpp"
#include "io/byte_stream.hpp"
#include "io/jobs.hpp"
#include "io/output.hpp"
#include "loop/block_writer.hpp"

namespace corvane {

class ParallelLoop final : public InputWait {
 public:
  // `out` buffers `out_sink` and `err_sink`.
  ParallelLoop(Output& out, ByteSink& out_sink, ByteSink& err_sink, const Options& options);

  // Before run(): lays out on the threads of `jobs`, which decompress the
  // input, or when null on options.threads - 1 threads of its own; and on
  // the thread that calls run().
  void start(std::unique_ptr<Jobs> jobs);
  ~ParallelLoop();
  ParallelLoop(const ParallelLoop&) = delete;
  ParallelLoop& operator=(const ParallelLoop&) = delete;

  // Runs the loop over `records`, which must tell this loop before a read
  // that may wait; the exit status. Throws InputError after writing
  // everything before the fault, unless a record before it ended the run.
  template <class Source>
  int run(Source& records);
  int run(TextReader& text);

  // Before a read that may wait: everything read so far is laid out and
  // written first. Throws Ended when a record among them ends the run.
  void before_read(ByteSource& source) override;

  struct Batch;
  struct Buffers;
  struct Layer;

 private:
  // The run ended at a record, found while the reader was inside a read.
  struct Ended {};

  // Takes `record` into the batch being filled, or lays it out at once when
  // it is too wide to copy. False once the run has ended.
  bool take(const Record& record);
  // Reads the text after the first record into batches, whole lines each:
  // `rest` first, then `source`, unless `at_end`; then throws `failed`, if
  // any, after every whole line before it. False once the run has ended.
  bool take_text(ByteSource& source, std::string_view rest, bool at_end,
                 std::optional<InputError> failed);
  // Hands the batch being filled to the layout; a part of a line read after
  // its whole lines goes on to the next.
  void submit();

  // SAM text from a regular file, on threads of the loop's own: each thread
  // takes the next range of the file's bytes, reads it at its offset and
  // lays out the lines that begin in it. `at` is the offset after the
  // bytes `read_past` that were read past the first record.
  int take_ranges(ByteSource& file, std::uint64_t at, std::string_view read_past);
  // One thread's part: ranges read and laid out, and the oldest batches
  // written once they are laid out, until the file is all written or the
  // run ends.
  void ranges(Layer& layer);
  // Reads range `k` and lays out into `batch` the lines that begin in it;
  // range 0 begins with `read_past`.
  // When no line begins after it, where the file ends; so too when a read
  // failed (the fault is then kept in the batch, after the whole lines
  // before it).
  std::optional<std::uint64_t> lay_out_range(Layer& layer, Batch& batch, std::uint64_t k,
                                             std::string_view read_past = {});
  // Under mutex_: no range is taken after one where the file ends.
  void range_laid_out(Batch& batch, std::optional<std::uint64_t> file_end);
  // Writes the oldest batch if it is laid out and no other thread writes;
  // whether it did. Called and returns with `lock` held.
  bool write_front(std::unique_lock<std::mutex>& lock);
  bool stopping() const { return ended_ || fault_ != nullptr; }

  // Writes batches in input order until no more than `keep` are in flight,
  // then any that are laid out already. False once the run has ended.
  bool write_batches(std::size_t keep);
  // Everything read so far laid out and written. False once the run ended.
  bool drain();
  // Writes `batch`'s tape; false when it holds a record that ends the run.
  bool write(const Batch& batch);
  // Writes what the loop on one thread writes for `record`, through `out_`.
  // False when the record ends the run.
  bool write_direct(const Record& record);
  void work(int index);
  // The layout threads that take batches from waiting_, unless the shared
  // jobs lay them out.
  void start_workers();
  // A job on the shared threads: lays out a batch that waits, if any.
  static void* lay_out_waiting(void* loop);
  std::unique_ptr<Batch> fresh();
  void recycle(std::unique_ptr<Batch> batch);

  std::unique_ptr<Buffers> buffers_;             // outlives every batch and layer
  std::unique_ptr<Buffers> helper_buffers_;      // the reading thread's own
  std::vector<std::unique_ptr<Buffers>> pools_;  // the layers' own, for ranges
  Output& out_;
  ByteSink& out_sink_;
  ByteSink& err_sink_;
  const Options& options_;
  Options layer_options_;  // the layout's on the other threads
  std::size_t batch_bytes_;
  std::size_t widest_;  // columns or bytes of a record that a batch takes
  std::size_t most_in_flight_;
  std::size_t most_ranges_;        // in flight: one a thread, and two more
  BlockWriter direct_;             // records laid out straight to the streams
  std::unique_ptr<Layer> helper_;  // the reading thread's own layout
  std::unique_ptr<Batch> filling_;
  std::vector<std::unique_ptr<Batch>> spare_;
  bool ended_ = false;        // under mutex_ while threads read ranges
  LineRecords direct_lines_;  // the writer's, for lines it lays out itself

  // A regular file, read in ranges of range_bytes_ from file_at_.
  ByteSource* file_ = nullptr;
  std::uint64_t file_at_ = 0;
  std::size_t range_bytes_;

  std::mutex spare_mutex_;
  std::mutex mutex_;
  std::condition_variable work_ready_, batch_done_;
  std::deque<std::unique_ptr<Batch>> in_flight_;  // in input order
  std::deque<Batch*> waiting_;                    // not yet taken for layout
  bool stop_ = false;
  // Ranges: the next to take; whether a thread writes; where the file ends,
  // once a range has found it (none is taken after); the first fault of any
  // thread, which ends the run.
  std::uint64_t next_range_ = 0;
  bool writing_ = false;
  std::optional<std::uint64_t> file_end_;
  std::exception_ptr fault_;
  std::condition_variable range_done_;
  std::vector<std::thread> threads_;
  std::unique_ptr<Jobs> jobs_;
  std::vector<std::unique_ptr<Layer>> layers_;  // for the jobs, or for ranges
};

template <class Source>
int ParallelLoop::run(Source& records) {
  start_workers();
  Record record;
  try {
    while (records.next(record)) {
      if (!take(record)) return 1;
      if (!records.ready() && !drain()) return 1;
    }
  } catch (const Ended&) {
    return 1;
  } catch (const InputError&) {
    // The fault comes after the records read before it, unless one of them
    // ended the run, and the fault was never to be seen.
    if (!drain()) return 1;
    throw;
  }
  return drain() ? 0 : 1;
}

}  // namespace corvane
