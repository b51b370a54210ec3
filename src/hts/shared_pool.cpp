#include "hts/shared_pool.hpp"

#include <htslib/thread_pool.h>
#include <pthread.h>

#include <map>
#include <mutex>

namespace corvane {

struct SharedPool::Pool {
  explicit Pool(hts_tpool* pool) : pool(pool) {}
  // The last share goes after the streams that used it have closed.
  ~Pool() { hts_tpool_destroy(pool); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  hts_tpool* const pool;
};

namespace {

// The pools that live, by their number of threads, and the seats taken.
// Never destroyed: a share may be let go while the program exits. A child
// of fork() has none of its parent's threads: its readers start afresh,
// and what its parent's readers held is left alone.
struct Registry {
  std::mutex mutex;
  std::map<int, std::weak_ptr<SharedPool::Pool>> pools;
  int seats = 0;

  static Registry& get() {
    static Registry* registry = [] {
      pthread_atfork(nullptr, nullptr, [] { registry = new Registry; });
      return new Registry;
    }();
    return *registry;
  }
};

}  // namespace

SharedPool::SharedPool(int threads) {
  if (threads <= 0) return;
  Registry& r = Registry::get();
  const std::lock_guard<std::mutex> lock(r.mutex);
  std::erase_if(r.pools, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<Pool>& known = r.pools[threads];
  pool_ = known.lock();
  if (pool_ != nullptr) return;
  hts_tpool* pool = hts_tpool_init(threads);
  if (pool == nullptr) return;
  pool_ = std::make_shared<Pool>(pool);
  known = pool_;
}

namespace {

class PoolJobs final : public Jobs {
 public:
  PoolJobs(SharedPool pool, int queue)
      : pool_(std::move(pool)), queue_(hts_tpool_process_init(pool_.get(), queue, 1)) {}
  ~PoolJobs() override {
    if (queue_ == nullptr) return;
    // The jobs taken run before the queue goes.
    hts_tpool_process_flush(queue_);
    hts_tpool_process_destroy(queue_);
  }
  bool run(Function function, void* arg) override {
    return queue_ != nullptr && hts_tpool_dispatch2(pool_.get(), queue_, function, arg, 1) == 0;
  }

 private:
  SharedPool pool_;
  hts_tpool_process* queue_;
};

}  // namespace

std::unique_ptr<Jobs> PoolSeat::jobs(int queue) const {
  if (!pool_) return nullptr;
  return std::make_unique<PoolJobs>(pool_, queue);
}

hts_tpool* SharedPool::get() const {
  return pool_ != nullptr ? pool_->pool : nullptr;
}

PoolSeat PoolSeat::take(int threads) {
  if (threads <= 0) return {};
  Registry& r = Registry::get();
  {
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.seats == kPooledStreams) return {};
    ++r.seats;
  }
  SharedPool pool(threads);
  if (!pool) {
    const std::lock_guard<std::mutex> lock(r.mutex);
    --r.seats;
    return {};
  }
  return PoolSeat(std::move(pool));
}

void PoolSeat::leave() {
  if (!pool_) return;
  {
    Registry& r = Registry::get();
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.seats > 0) --r.seats;  // none in a child of fork() that began afresh
  }
  pool_ = {};
}

}  // namespace corvane
