// Data-parallel loops on the shared worker pool. Work is split into
// contiguous chunks of at least `min_chunk` items; each chunk writes its own
// results into preallocated slots, so output order never depends on
// scheduling. A failed chunk stops chunks that have not started yet.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

#include "core/error.hpp"

namespace velkar {

// body(begin, end) handles items begin .. end-1 and returns false on failure.
// Called on a pool worker (a nested call), everything runs inline: the pool
// deadlocks on nested waits. Exceptions thrown by `body` are rethrown here.
void parallel_for(std::size_t n, std::size_t min_chunk, const std::function<bool(std::size_t, std::size_t)>& body);

// How many chunks of a parallel_for made here can run at once: the pool's
// workers, or 1 where calls run inline.
std::size_t parallel_workers();

// While one is alive, parallel_for calls made on this thread run inline.
// Work whose body calls back into Python uses it: the callbacks then run on
// the thread that holds the interpreter lock, one after another, and no pool
// worker ever waits for that lock (a callback that itself waits on the
// shared pool would otherwise deadlock it).
class InlineScope {
 public:
  InlineScope();
  ~InlineScope();
  InlineScope(const InlineScope&) = delete;
  InlineScope& operator=(const InlineScope&) = delete;

 private:
  bool previous_;
};

// The same for bodies that return std::expected<void, E>: the first recorded
// error is returned.
template <class E, class Body>
std::expected<void, E> parallel_try(std::size_t n, std::size_t min_chunk, Body&& body) {
  std::mutex mutex;
  std::optional<E> error;
  parallel_for(n, min_chunk, [&](std::size_t begin, std::size_t end) {
    std::expected<void, E> done = body(begin, end);
    if (done) return true;
    std::lock_guard<std::mutex> lock(mutex);
    if (!error) error.emplace(std::move(done).error());
    return false;
  });
  if (error) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace velkar
