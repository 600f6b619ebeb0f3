// The sequences of many keys zipped (core/zip_runs.hpp) and laid end to end,
// in one pass. Each key is cut into pieces of a few thousand runs, which the
// workers zip in parallel into a small buffer of their own. The pieces then
// take their places in the result in order, which needs only their number of
// runs, and each copies its runs there while the pieces after it are zipped
// and placed. The result is written once, at its final place, with no pass
// to count it first and no copy as large as it. A piece whose first run
// continues the run before it, in the same key, extends that run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "core/parallel.hpp"
#include "core/vector.hpp"
#include "core/zip_runs.hpp"

namespace velkar {

// Input runs per piece, both sides together: a piece's buffer then stays in
// the core's own cache.
inline constexpr std::size_t kZipPieceRuns = 16384;

// Zipped runs of many keys: key k's are ends[offsets[k] .. offsets[k + 1]).
template <class T>
struct ZippedKeys {
  Indices offsets;
  Ends ends;
  Vector<T> values;
};

namespace detail {

// Where a piece starts: how many runs of each side come before it.
struct ZipCut {
  std::size_t left = 0, right = 0;
};

// The cut after the first `taken` ends of both sides in merged order, moved
// on past an end equal to the last one taken, so that it falls between two
// positions and the pieces on either side zip on their own.
inline ZipCut cut_after(std::span<const std::int64_t> a, std::span<const std::int64_t> b, std::size_t taken) {
  // The fewest ends of a to take such that none of b's taken ends lies past
  // the first end of a left out.
  std::size_t lo = taken > b.size() ? taken - b.size() : 0, hi = std::min(taken, a.size());
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (a[mid] < b[taken - mid - 1]) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  ZipCut cut{lo, taken - lo};
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  if (cut.left > 0) last = a[cut.left - 1];
  if (cut.right > 0) last = std::max(last, b[cut.right - 1]);
  cut.left += cut.left < a.size() && a[cut.left] <= last;
  cut.right += cut.right < b.size() && b[cut.right] <= last;
  return cut;
}

// Runs from..to of a side, which past them holds its next run's value.
template <class T>
ZipSide<T> stretch(const ZipSide<T>& side, std::size_t from, std::size_t to) {
  return {side.ends.subspan(from, to - from), side.values + from, to < side.ends.size() ? side.values[to] : side.past};
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits until `turn` reaches `value`. The piece before is being finished by
// a worker on another core, so spin a while; past that, yield, in case that
// worker has lost its core.
inline void wait_for_turn(const std::atomic<std::size_t>& turn, std::size_t value) {
  for (std::size_t spins = 0; turn.load(std::memory_order_acquire) != value; ++spins) {
    if (spins < (std::size_t{1} << 16)) {
      cpu_relax();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace detail

// op(left, right) for keys 0 .. keys-1, whose two sides `sides_of(k)` gives
// as a pair of ZipSide (of T, or of types op converts to T); none when op
// overflows somewhere.
template <class T, class SidesOf, class Op>
std::optional<ZippedKeys<T>> zip_keys(std::size_t keys, SidesOf sides_of, Op op,
                                      std::size_t piece_runs = kZipPieceRuns) {
  Indices first_piece(keys + 1);
  first_piece[0] = 0;
  std::size_t bound = 0;  // runs of both sides: the most the result can hold
  for (std::size_t k = 0; k < keys; ++k) {
    const auto [a, b] = sides_of(k);
    const std::size_t runs = a.ends.size() + b.ends.size();
    bound += runs;
    first_piece[k + 1] = first_piece[k] + std::max<std::size_t>(1, (runs + piece_runs - 1) / piece_runs);
  }
  const std::size_t pieces = first_piece[keys];
  Vector<detail::ZipCut> cuts(pieces);
  parallel_for(keys, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const auto [a, b] = sides_of(k);
      for (std::size_t p = first_piece[k]; p < first_piece[k + 1]; ++p) {
        cuts[p] = detail::cut_after(a.ends, b.ends, (p - first_piece[k]) * piece_runs);
      }
    }
    return true;
  });

  // The pages of the result past what the pieces write are never touched,
  // so sizing it for the most it can hold costs address space only.
  ZippedKeys<T> out{Indices(keys + 1), Ends(bound), Vector<T>(bound)};
  out.offsets[0] = 0;
  // Where each piece goes, and the new end of the run before it when its
  // first run extends that run (0 when not). Those ends are set once every
  // piece is copied: the run may belong to a piece still being copied.
  Indices placed(pieces);
  Ends extended(pieces);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> turn{0};  // pieces placed so far
  std::atomic<bool> overflow{false};
  std::size_t written = 0;  // these two change only on a piece's turn
  T last{};
  const std::size_t room = std::min(piece_runs + 2, bound);
  parallel_for(pieces, 1, [&](std::size_t, std::size_t) {
    // Take the buffer before claiming a piece: a claimed piece must always
    // take its turn, or the pieces after it would wait for ever.
    if (next.load(std::memory_order_relaxed) >= pieces) return true;
    Ends ends(room);
    Vector<T> values(room);
    for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      const auto k = static_cast<std::size_t>(std::upper_bound(first_piece.begin(), first_piece.end(), p) -
                                              first_piece.begin() - 1);
      const auto [a, b] = sides_of(k);
      const detail::ZipCut from = cuts[p];
      const detail::ZipCut to = p + 1 < first_piece[k + 1] ? cuts[p + 1] : detail::ZipCut{a.ends.size(), b.ends.size()};
      std::optional<std::size_t> runs = 0;
      if (!overflow.load(std::memory_order_relaxed)) {
        runs = zip_runs<T>(detail::stretch(a, from.left, to.left), detail::stretch(b, from.right, to.right), op,
                           ends.data(), values.data());
      }
      // The piece's turn only places it: the copy that follows runs
      // alongside the next pieces'.
      detail::wait_for_turn(turn, p);
      const std::size_t at = written;
      bool extends = false;
      if (!runs) {
        overflow.store(true, std::memory_order_relaxed);
        runs = 0;
      } else if (*runs > 0) {
        extends = at > out.offsets[k] && identical(values[0], last);
        written += *runs - static_cast<std::size_t>(extends);
        last = values[*runs - 1];
      }
      placed[p] = at;
      extended[p] = extends ? ends[0] : 0;
      if (p + 1 == first_piece[k + 1]) out.offsets[k + 1] = written;
      turn.store(p + 1, std::memory_order_release);
      const auto skip = static_cast<std::ptrdiff_t>(extends), n = static_cast<std::ptrdiff_t>(*runs);
      std::copy(ends.begin() + skip, ends.begin() + n, out.ends.begin() + static_cast<std::ptrdiff_t>(at));
      std::copy(values.begin() + skip, values.begin() + n, out.values.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
  });
  if (overflow.load()) return std::nullopt;
  // In piece order, so that where pieces in a row extend one run its last
  // end stays.
  for (std::size_t p = 0; p < pieces; ++p) {
    if (extended[p] != 0) out.ends[placed[p] - 1] = extended[p];
  }
  out.ends.resize(written);
  out.values.resize(written);
  return out;
}

}  // namespace velkar
