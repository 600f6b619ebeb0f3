// The one place in core that knows the pool: Arrow's shared CPU thread pool,
// which pyarrow uses too, so the two never oversubscribe the machine. It is
// created on first use, sized by the cores (or OMP_NUM_THREADS), and
// pyarrow.set_cpu_count resizes it.
#include "core/parallel.hpp"

#include <arrow/util/thread_pool.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace velkar {

namespace {
thread_local bool run_inline = false;
}  // namespace

InlineScope::InlineScope() : previous_(run_inline) { run_inline = true; }
InlineScope::~InlineScope() { run_inline = previous_; }

std::size_t parallel_workers() {
  arrow::internal::ThreadPool* pool = arrow::internal::GetCpuThreadPool();
  if (run_inline || pool->OwnsThisThread()) return 1;
  return static_cast<std::size_t>(std::max(1, pool->GetCapacity()));
}

namespace {

// What a parallel_for shares with the pool tasks that help it. Chunks are
// handed out one at a time; a task that starts after the last one was
// taken touches nothing but this, which it keeps alive, so the call never
// waits for a task that has not started.
struct Loop {
  const std::function<bool(std::size_t, std::size_t)>* body;
  std::size_t n, chunks;
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::exception_ptr thrown;
  std::mutex mutex;
  std::condition_variable finished;

  // Runs chunks until none is left; a failed chunk stops those not started.
  void work() {
    for (std::size_t c = next++; c < chunks; c = next++) {
      if (!failed.load(std::memory_order_relaxed)) {
        try {
          if (!(*body)(n * c / chunks, n * (c + 1) / chunks)) failed.store(true, std::memory_order_relaxed);
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex);
          if (!thrown) thrown = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
        }
      }
      if (++done == chunks) {
        std::lock_guard<std::mutex> lock(mutex);
        finished.notify_all();
      }
    }
  }
};

}  // namespace

void parallel_for(std::size_t n, std::size_t min_chunk, const std::function<bool(std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  arrow::internal::ThreadPool* pool = arrow::internal::GetCpuThreadPool();
  const auto capacity = static_cast<std::size_t>(std::max(1, pool->GetCapacity()));
  // A range splits only into chunks that keep at least min_chunk items; a
  // few chunks per worker even out uneven chunk costs.
  const std::size_t chunks = std::min(n / std::max<std::size_t>(min_chunk, 1), 4 * capacity);
  if (chunks <= 1 || capacity == 1 || run_inline || pool->OwnsThisThread()) {
    body(0, n);
    return;
  }
  auto loop = std::make_shared<Loop>();
  loop->body = &body;
  loop->n = n;
  loop->chunks = chunks;
  // This thread works too, with one pool task fewer than the pool has
  // workers: a small call is done before a sleeping worker has woken, and
  // a large one keeps as many threads busy as the pool is sized for. A task
  // the pool refuses (shutting down) leaves its chunks to the others.
  try {
    for (std::size_t helper = 1; helper < std::min(capacity, chunks); ++helper) {
      (void)pool->Spawn([loop] { loop->work(); });
    }
  } catch (...) {
  }
  loop->work();
  std::unique_lock<std::mutex> lock(loop->mutex);
  loop->finished.wait(lock, [&] { return loop->done.load() == chunks; });
  if (loop->thrown) std::rethrow_exception(loop->thrown);
}

}  // namespace velkar
