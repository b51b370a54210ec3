#include "read_ahead.hpp"

#include <chrono>
#include <utility>

#include "helper_threads.hpp"

namespace corvane::python {
namespace {

// How long Python's thread waits before it looks for signals again.
constexpr std::chrono::milliseconds kSpell(50);
// How long stop(true) waits for a helper to let go.
constexpr std::chrono::milliseconds kLetGo(500);
// Python's thread, waiting, is woken when this many items are ready (or the
// batch is complete); items that the helper has made before it waits for
// input reach it within a spell.
constexpr std::size_t kWakeItems = 256;
// A batch ends at this many items, or blocks of this many bytes.
constexpr std::size_t kBatchItems = 1024;
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// A batches() batch of fewer columns is laid out on the helper that read it:
// handing it to another thread would cost more than it saves.
constexpr std::size_t kApartColumns = std::size_t{1} << 16;

// Helpers of the process that read ahead of a call waiting for them.
std::atomic<int> speculative_helpers{0};

}  // namespace

ReadAhead::ReadAhead(std::string path, Reader::Options options, bool every_report,
                     Batching batching)
    : path_(std::move(path)),
      options_(std::move(options)),
      batching_(batching),
      filter_(every_report) {
  options_.stop = stop_.get_token();
  options_.on_report = nullptr;
}

std::shared_ptr<ReadAhead> ReadAhead::open(std::string path, Reader::Options options,
                                           bool every_report, Batching batching) {
  auto reading =
      std::make_shared<ReadAhead>(std::move(path), std::move(options), every_report, batching);
  const std::lock_guard<std::mutex> lock(reading->mutex_);
  reading->start(true);
  return reading;
}

template <class Ready>
bool ReadAhead::wait(Ready ready) {
  for (;;) {
    bool done;
    {
      // The GIL goes first and comes back last: a thread that holds it may
      // be waiting for the lock.
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(mutex_);
      // Woken for a run of items rather than each: the helper then makes
      // them while Python turns the last run into objects.
      wake_at_.store(reading_ != nullptr ? at_ + kWakeItems : kWakeItems);
      waiting_.store(true);
      const auto spell_end = std::chrono::steady_clock::now() + kSpell;
      // A helper is started again whenever the last one has stopped.
      while (!(done = ready())) {
        start(true);
        if (!changed_.wait_until(lock, spell_end, [&] { return ready() || needs_helper(); })) {
          break;
        }
      }
      waiting_.store(false);
    }
    if (done) return true;
    if (PyErr_CheckSignals() != 0) return false;
  }
}

bool ReadAhead::wait_open() {
  if (!wait([this] { return opened_; })) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (open_failure_) std::rethrow_exception(open_failure_);
  return true;
}

bool ReadAhead::takeable() const {
  if (reading_ == nullptr) return !batches_.empty() || over();
  return at_ < reading_->published.load() || reading_->complete;
}

const Batch::Item* ReadAhead::next(std::exception_ptr& failure) {
  for (;;) {
    // Published items need no lock: the helper writes them no more. The
    // count is looked at again only when those seen are taken, so that
    // the two threads do not pass its cache line back and forth per item.
    if (at_ < seen_) return &reading_->items[at_++];
    if (reading_ != nullptr) {
      seen_ = reading_->published.load(std::memory_order_acquire);
      if (at_ < seen_) return &reading_->items[at_++];
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (reading_ != nullptr && reading_->complete && at_ == reading_->size) {
        // Done with it: its storage goes back to the helper.
        failure = std::exchange(reading_->failure, nullptr);
        const bool last = reading_->last;
        spare_.push_back(std::move(batches_.front()));
        batches_.pop_front();
        reading_ = nullptr;
        seen_ = 0;
        if (failure || last) return nullptr;
        // Read on while Python takes what there is.
        if (batches_.size() <= ahead()) start(false);
      }
      if (reading_ == nullptr && !batches_.empty()) {
        reading_ = batches_.front().get();
        at_ = seen_ = 0;
        continue;
      }
      if (reading_ == nullptr && over()) {
        failure = std::exchange(failure_, nullptr);
        return nullptr;
      }
      if (takeable()) continue;
    }
    if (!wait([this] { return takeable(); })) return nullptr;
  }
}

bool ReadAhead::batch_takeable() const {
  return batches_.empty() ? over() : batches_.front()->complete;
}

std::shared_ptr<corvane::Batch> ReadAhead::take(std::exception_ptr& failure,
                                                std::vector<Batch::Item>& items, bool& last) {
  items.clear();
  std::vector<Report> reports;
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!batches_.empty() && batches_.front()->complete) {
        Batch& batch = *batches_.front();
        reports.swap(batch.reports);
        failure = std::exchange(batch.failure, nullptr);
        last = batch.last;
        std::shared_ptr<corvane::Batch> records = std::move(batch.records);
        spare_.push_back(std::move(batches_.front()));
        batches_.pop_front();
        // Read on while Python counts this one.
        if (!failure && !last && batches_.size() <= ahead()) start(false);
        // Its reports in input order: the first of each kind kept, and
        // those after it counted.
        items.resize(reports.size());
        std::size_t size = 0;
        for (const Report& report : reports) {
          if (take_report(report, items.data(), size)) ++size;
        }
        items.resize(size);
        reports.clear();
        return records;
      }
      if (batches_.empty() && over()) {
        failure = std::exchange(failure_, nullptr);
        last = true;
        return nullptr;
      }
    }
    if (!wait([this] { return batch_takeable(); })) return nullptr;
  }
}

std::shared_ptr<corvane::Batch> ReadAhead::fresh_records() {
  for (const std::shared_ptr<corvane::Batch>& made : records_made_) {
    if (made.use_count() == 1) {
      made->clear();
      return made;
    }
  }
  auto made = std::make_shared<corvane::Batch>();
  // A few are kept for use again; Python may hold on to any number.
  if (records_made_.size() < kKeptBatches) records_made_.push_back(made);
  return made;
}

void ReadAhead::stop(bool wait) {
  stop_.request_stop();
  if (!wait) return;
  py::gil_scoped_release release;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, kLetGo, [this] { return !working_; });
}

bool ReadAhead::may_read_ahead() {
  if (speculative_) return true;
  if (speculative_helpers.fetch_add(1) >= kSpeculative) {
    speculative_helpers.fetch_sub(1);
    return false;
  }
  speculative_ = true;
  return true;
}

void ReadAhead::start(bool demanded) {
  if (!needs_helper()) return;
  if (!demanded && !may_read_ahead()) return;
  working_ = true;
  // The source counts as worked for until the helper is free again: a
  // helper for it then finds this one idle rather than starting another.
  // One that is let go while it works closes on the helper.
  std::weak_ptr<ReadAhead> source = weak_from_this();
  try {
    run_apart(
        [self = shared_from_this()] {
          try {
            self->work();
          } catch (...) {
            self->fail(std::current_exception());
          }
        },
        [source] {
          if (const auto self = source.lock()) {
            const std::lock_guard<std::mutex> lock(self->mutex_);
            self->idle();
          }
        });
  } catch (...) {
    idle();
    throw;
  }
}

void ReadAhead::fail(std::exception_ptr failure) {
  const std::lock_guard<std::mutex> lock(mutex_);
  opened_ = ended_ = true;
  (open_failure_ ? failure_ : open_failure_) = std::move(failure);
}

void ReadAhead::idle() {
  working_ = false;
  if (std::exchange(speculative_, false)) speculative_helpers.fetch_sub(1);
  changed_.notify_all();
}

void ReadAhead::work() {
  if (!opened_) {
    std::exception_ptr failure;
    try {
      reader_ = std::make_unique<Reader>(path_, options_);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    open_failure_ = failure;
    ended_ = failure != nullptr;
    // The first batch is read ahead of the first call, if it may be.
    if (ended_ || !may_read_ahead()) return;
  }
  for (;;) {
    Batch* batch;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (spare_.empty()) spare_.push_back(std::make_unique<Batch>());
      batches_.push_back(std::move(spare_.back()));
      spare_.pop_back();
      batch = batches_.back().get();
      batch->size = 0;
      batch->published.store(0);
      batch->complete = false;
      batch->last = false;
      batch->failure = nullptr;
      if (batching_.records != 0) batch->records = fresh_records();
    }
    if (batching_.records != 0) {
      fill_records(*batch);
      lay_out(*batch);
    } else {
      fill(*batch);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (batching_.records == 0) complete(*batch);
    ended_ = batch->last;
    changed_.notify_all();
    // On as far as Python waits, and beyond only as one of the few that
    // read ahead.
    if (ended_ || batches_.size() > ahead() || stop_.stop_requested() ||
        (!waiting_.load() && !may_read_ahead())) {
      return;
    }
  }
}

void ReadAhead::complete(Batch& batch) {
  batch.published.store(batch.size);
  batch.complete = true;
  changed_.notify_all();
}

void ReadAhead::lay_out(Batch& batch) {
  // Laid out apart from the reading, so that the helper reads the next
  // batch meanwhile, and batches read one after another are laid out at
  // once on as many helpers.
  auto lay_out = [self = shared_from_this(), &batch] {
    std::exception_ptr failure;
    try {
      // ref_pos is made when Python asks for it.
      corvane::detail::lay_out(batch.unlaid, *batch.records, batch.reports, false);
    } catch (...) {
      // The blocks before a record that ends the run are handed out, then
      // what ended it; out of memory ends it too.
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(self->mutex_);
    if (failure) {
      batch.failure = failure;
      batch.last = true;
    }
    self->complete(batch);
  };
  if (batch.unlaid.columns() >= kApartColumns) {
    try {
      run_apart(lay_out);
      return;
    } catch (...) {
      // No helper to be had: it is laid out here.
    }
  }
  lay_out();
}

void ReadAhead::fill_records(Batch& batch) {
  try {
    // Whole batches, whether or not Python waits: they are taken whole.
    if (!reader_->read(batch.unlaid, batching_.records, batching_.columns)) batch.last = true;
  } catch (...) {
    batch.failure = std::current_exception();
    batch.last = true;
  }
  // The source closes as soon as it is done with.
  if (batch.last) reader_.reset();
}

bool ReadAhead::take_report(const Report& report, Batch::Item* items, std::size_t size) {
  if (filter_.passes(report.kind)) {
    items[size] = report;
    return true;
  }
  Batch::Tally* last = size > 0 ? std::get_if<Batch::Tally>(&items[size - 1]) : nullptr;
  if (last != nullptr && last->kind == report.kind) {
    ++last->count;
    return false;
  }
  items[size] = Batch::Tally{report.kind, 1};
  return true;
}

void ReadAhead::publish(Batch& batch) {
  // A tally at the end may still grow: it is published with what follows.
  const bool tally = std::holds_alternative<Batch::Tally>(batch.items[batch.size - 1]);
  const std::size_t published = batch.size - (tally ? 1 : 0);
  batch.published.store(published);
  if (waiting_.load() && published >= wake_at_.load()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }
}

bool ReadAhead::wanted() {
  if (waiting_.load(std::memory_order_relaxed) || speculative_) return true;
  const std::lock_guard<std::mutex> lock(mutex_);
  return may_read_ahead();
}

void ReadAhead::fill(Batch& batch) {
  if (batch.items.size() < kBatchItems) batch.items.resize(kBatchItems);
  std::size_t bytes = 0;
  try {
    // A batch ends short when no call waits and the helper may not read
    // ahead: a source whose input waits then holds no helper.
    while (batch.size < kBatchItems && bytes < kBatchBytes && (batch.size == 0 || wanted())) {
      Batch::Item& item = batch.items[batch.size];
      // A slot keeps its block's storage from batch to batch.
      if (!std::holds_alternative<Block>(item)) item = Block();
      const Reader::Item got = reader_->next(std::get<Block>(item), report_);
      if (got == Reader::Item::end) {
        batch.last = true;
        break;
      }
      if (got == Reader::Item::block) {
        bytes += std::get<Block>(item).text().size();
      } else if (!take_report(report_, batch.items.data(), batch.size)) {
        continue;
      }
      ++batch.size;
      publish(batch);
    }
  } catch (...) {
    batch.failure = std::current_exception();
    batch.last = true;
  }
  // The source closes as soon as it is done with.
  if (batch.last) reader_.reset();
}

}  // namespace corvane::python
