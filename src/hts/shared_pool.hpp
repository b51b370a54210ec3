// The worker threads that every reader of the process shares.
//
// htslib's readers take their decompression threads from a pool handed to
// them (hts_tpool); readers that each made their own would start threads by
// the hundred in a program that opens a file per region. Here every reader
// that asks for the same number of threads shares one pool, made when the
// first asks and gone when the last lets go. A pool runs jobs of any kind,
// and htslib's hts_tpool_process gives their results back in order, so
// that work other than decompression can share it too.
//
// htslib reads a stream that has a pool ahead on an I/O thread of its own,
// besides the pool's workers, for as long as the stream is open: it cannot
// take a pool back from a stream. So no more than kPooledStreams streams of
// the process have a pool at once, each with a PoolSeat, and the others
// decompress on the thread that reads them. However many readers are open,
// the process then holds the pool's threads and kPooledStreams more.
//
// Outside src/hts the pool is known by name only: nothing of htslib leaks.
#pragma once

#include <memory>
#include <utility>

#include "io/jobs.hpp"

struct hts_tpool;

namespace corvane {

class SharedPool {
 public:
  // No pool: everything is done on the reading thread.
  SharedPool() = default;
  // A share of the process's pool of `threads` workers; no pool for 0 or
  // less, or when the threads cannot be started.
  explicit SharedPool(int threads);

  explicit operator bool() const { return pool_ != nullptr; }
  hts_tpool* get() const;

  struct Pool;  // htslib's pool, as long as a share of it lives

 private:
  std::shared_ptr<Pool> pool_;
};

// A stream's place on the shared pool, held while the stream is open.
class PoolSeat {
 public:
  // Streams of the process that may have a pool at once.
  static constexpr int kPooledStreams = 2;

  // A seat on the process's pool of `threads` workers; an empty one for 0
  // or less, when kPooledStreams streams have one already, or when the
  // threads cannot be started.
  static PoolSeat take(int threads);

  PoolSeat() = default;
  ~PoolSeat() { leave(); }
  PoolSeat(PoolSeat&& other) noexcept : pool_(std::exchange(other.pool_, {})) {}
  PoolSeat& operator=(PoolSeat&& other) noexcept {
    if (this != &other) {
      leave();
      pool_ = std::exchange(other.pool_, {});
    }
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(pool_); }
  hts_tpool* pool() const { return pool_.get(); }
  // Jobs on the pool, in a queue of `queue` of their own; they keep the
  // pool alive. Null without a pool.
  std::unique_ptr<Jobs> jobs(int queue) const;

 private:
  explicit PoolSeat(SharedPool pool) : pool_(std::move(pool)) {}
  void leave();

  SharedPool pool_;
};

}  // namespace corvane
