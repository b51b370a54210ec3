// A reader run ahead of Python on a helper thread.
//
// The helper opens the source, reads and lays out its records into batches,
// and publishes each item as soon as it is made, so that what came down a
// pipe is handed out before the helper waits for more. Python's thread
// takes the items in input order, and when none is ready it waits in short
// spells without the GIL, looking for signals in between: Ctrl-C reaches it
// within one spell, however long the input keeps it waiting. The wait
// alone is interrupted; the reading goes on, and the next call takes up
// where it was.
//
// A helper works for a source while Python waits for it, and reads on to
// kAhead batches beyond the one Python reads only as one of the
// kSpeculative helpers of the process that may: open sources that are not
// being read hold no thread.
//
// For batches(), the helper only reads: each batch of records is laid out
// on a helper of its own while the next is read, so that batches read one
// after another are laid out at once, and Python takes them in input order
// as each is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "reports.hpp"

namespace corvane::python {

// Blocks and reports of a source in input order, and the failure that ended
// it, if one did, after them.
struct Batch {
  // Skipped records of one kind that need not reach Python one by one.
  struct Tally {
    std::string_view kind;
    std::size_t count;
  };
  using Item = std::variant<Block, Report, Tally>;

  // The first `size` are this batch's; the rest keep their storage for a
  // later one. The first `published` may be read while the helper fills the
  // rest: it writes none of them again.
  std::vector<Item> items;
  std::size_t size = 0;
  // When reading for batches(): the records read, laid out into `records`
  // on a helper of their own while the next batch is read, and the records
  // reported among them; the items stay unused.
  corvane::Records unlaid;
  std::shared_ptr<corvane::Batch> records;
  std::vector<Report> reports;
  std::atomic<std::size_t> published{0};
  // Set by the helper under the lock when it is done with the batch.
  bool complete = false;
  bool last = false;  // nothing comes after it
  std::exception_ptr failure;
};

// How batches() wants its blocks: up to `records` a batch, closed at
// `columns` columns. No records: blocks(), a block an item.
struct Batching {
  std::size_t records = 0;
  std::size_t columns = 0;
};

class ReadAhead : public std::enable_shared_from_this<ReadAhead> {
 public:
  // Starts opening `path` with `options` on a helper (their `stop` is the
  // ReadAhead's own). Every report is handed over when `every_report`,
  // otherwise only the first of each kind, and the others as tallies.
  static std::shared_ptr<ReadAhead> open(std::string path, Reader::Options options,
                                         bool every_report, Batching batching = {});

  // With the GIL: waits until the source is open. False with a Python error
  // set when a signal handler raised one; throws what opening threw.
  bool wait_open();

  // With the GIL: the next item, valid until the next call. Null at the
  // end: with a Python error set when a signal handler raised one, with
  // `failure` set when one ended the source, or neither at its end.
  const Batch::Item* next(std::exception_ptr& failure);

  // With the GIL, when reading for batches(): the next batch's blocks, its
  // reports and tallies into `items`, and whether it is the last. Null
  // with a Python error set when a signal handler raised one; with
  // `failure` set when one ended the source (after the blocks returned
  // with it, if any).
  std::shared_ptr<corvane::Batch> take(std::exception_ptr& failure, std::vector<Batch::Item>& items,
                                       bool& last);

  // Makes the reading give up, from any thread; with `wait`, with the GIL,
  // waits a moment for the helper to let go of the source. A helper that
  // still lays out a long record lets go after it.
  void stop(bool wait);

  ReadAhead(std::string path, Reader::Options options, bool every_report, Batching batching);

 private:
  static constexpr std::size_t kAhead = 2;
  // batches() reads one batch ahead: its batches are large, and the one
  // read ahead is laid out while Python counts the one before.
  static constexpr std::size_t kAheadBatches = 1;
  std::size_t ahead() const { return batching_.records != 0 ? kAheadBatches : kAhead; }
  // Sets of arrays kept for use again: those in flight, and the one or two
  // Python holds.
  static constexpr std::size_t kKeptBatches = kAheadBatches + 4;
  static constexpr int kSpeculative = 2;

  // With the lock: whether nothing comes after the batches there are.
  bool over() const { return (ended_ || stop_.stop_requested()) && !working_; }
  // With the lock: whether more may come, no helper works for it, and
  // there is room for another batch: those read ahead may still be laid
  // out on other helpers, for which a call waits without reading more.
  bool needs_helper() const {
    return !working_ && !ended_ && !stop_.stop_requested() && batches_.size() <= ahead();
  }
  // With the lock: whether Python's next item is there, or will never be.
  bool takeable() const;
  // With the lock: a helper, if none works for the source and more may
  // come, and unless Python waits for it, if it may read ahead.
  void start(bool demanded);
  // With the lock: whether the helper may read on with Python not waiting,
  // taking one of the kSpeculative places if it holds none.
  bool may_read_ahead();
  // With the lock: the helper is done for now.
  void idle();
  // On the helper; the source stays worked for until idle().
  void work();
  // What work() threw (memory, most likely), for the next call.
  void fail(std::exception_ptr failure);
  // Whether a call waits for the helper's items, or it may read ahead.
  bool wanted();
  void fill(Batch& batch);
  // The same for batches(): records into batch.unlaid.
  void fill_records(Batch& batch);
  // With the lock: `batch` is complete, and Python may take it.
  void complete(Batch& batch);
  // batch.unlaid laid out into batch.records, on a helper of its own when
  // they are many and one may be had; then completes the batch.
  void lay_out(Batch& batch);
  // With the lock: an empty set of arrays for a batch, one that Python has
  // let go of if there is one, whose storage is then used again.
  std::shared_ptr<corvane::Batch> fresh_records();
  // With the lock: whether the first batch is complete, or none will come.
  bool batch_takeable() const;
  // `report` into items[size] (true), or counted into the tally of its
  // kind just before it (false).
  bool take_report(const Report& report, Batch::Item* items, std::size_t size);
  void publish(Batch& batch);
  // With the GIL: waits until `ready()` holds (called with the lock),
  // starting a helper as needed. False with a Python error set when a
  // signal handler raised one.
  template <class Ready>
  bool wait(Ready ready);

  const std::string path_;
  Reader::Options options_;
  const Batching batching_;
  std::stop_source stop_;

  // The helper's own, one helper at a time; the filter is Python's thread's
  // for batches(), which filters a batch's reports as it takes them.
  std::unique_ptr<Reader> reader_;
  ReportFilter filter_;
  Report report_;

  // Python's own: the batch it reads, the next item of it, and the items
  // it last saw published.
  Batch* reading_ = nullptr;
  std::size_t at_ = 0;
  std::size_t seen_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> waiting_{false};     // Python waits for an item
  std::atomic<std::size_t> wake_at_{0};  // and for this many of the batch
  bool working_ = false;                 // a helper works for the source
  bool speculative_ = false;             // and holds one of the places to read ahead
  bool opened_ = false;                  // opening is over, well or not
  bool ended_ = false;                   // the last batch is complete
  std::exception_ptr open_failure_;
  std::exception_ptr failure_;  // of work() itself, once opened
  // In input order: Python reads the first, the helper fills the last.
  std::deque<std::unique_ptr<Batch>> batches_;
  std::vector<std::unique_ptr<Batch>> spare_;
  // Every set of arrays made for batches(), to be used again once only
  // this holds it.
  std::vector<std::shared_ptr<corvane::Batch>> records_made_;
};

}  // namespace corvane::python
