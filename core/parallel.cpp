// The one place in core that knows the pool: Arrow's shared CPU thread pool,
// which pyarrow uses too, so the two never oversubscribe the machine. It is
// created on first use, sized by the cores (or OMP_NUM_THREADS), and
// pyarrow.set_cpu_count resizes it.
#include "core/parallel.hpp"

#include <arrow/util/thread_pool.h>

#include <algorithm>
#include <atomic>
#include <vector>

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

  std::atomic<bool> failed{false};
  std::exception_ptr thrown;
  std::mutex thrown_mutex;
  auto run = [&](std::size_t begin, std::size_t end) {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      if (!body(begin, end)) failed.store(true, std::memory_order_relaxed);
    } catch (...) {
      std::lock_guard<std::mutex> lock(thrown_mutex);
      if (!thrown) thrown = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  };

  std::vector<arrow::Future<>> pending;
  pending.reserve(chunks);
  // Queued chunks use this frame's variables: whatever happens while
  // submitting (an allocation that throws), every queued chunk finishes
  // before the frame unwinds.
  try {
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t begin = n * c / chunks;
      const std::size_t end = n * (c + 1) / chunks;
      auto submitted = pool->Submit([&run, begin, end] { run(begin, end); });
      if (submitted.ok()) {
        pending.push_back(std::move(*submitted));
      } else {
        run(begin, end);  // the pool refused (shutting down): do it here
      }
    }
  } catch (...) {
    failed.store(true, std::memory_order_relaxed);
    for (auto& future : pending) future.Wait();
    throw;
  }
  for (auto& future : pending) future.Wait();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace velkar
