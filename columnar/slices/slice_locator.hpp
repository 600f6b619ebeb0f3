// Locating slices among runs: where slice k reads (a locator names its
// sequence's run ends and first value), then the first and the last run the
// slice overlaps. Nothing is copied; a finger carried from one slice to the
// next turns each search into a short scan when slices come in start order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace velkar_arrow {

class EndSearch;

// Where slice k reads: the run ends of its sequence within the flat list,
// the position of that sequence's first value in the values array, and
// optionally a prepared search over those ends. A locator is a callable
// giving this for slice k (none, or no ends, for an empty slice).
struct Located {
  std::span<const std::int64_t> ends;
  std::int64_t value_offset = 0;
  const EndSearch* search = nullptr;
};

// Every run a locator's slices may read: the run ends of each sequence laid
// end to end, and where each sequence starts among them (then their number).
// Locators that can say so offer it as all_runs().
struct AllRuns {
  std::span<const std::int64_t> ends;
  std::span<const std::uint64_t> offsets;
};

// Finds the run containing a position with a two-level search: first over a
// sample of every 64th run end, small enough to stay in cache, then within
// one block of 64 ends. A plain binary search over millions of ends misses
// the cache on most of its steps, and slices are searched in random order.
class EndSearch {
 public:
  static constexpr std::size_t kBlock = 64;

  explicit EndSearch(std::span<const std::int64_t> ends) : ends_(ends) {
    sample_.reserve(ends.size() / kBlock);
    for (std::size_t i = kBlock - 1; i < ends.size(); i += kBlock) sample_.push_back(ends[i]);
  }

  // The number of run ends <= position: the index of the run containing it.
  std::size_t runs_ending_by(std::int64_t position) const {
    const std::size_t block =
        static_cast<std::size_t>(std::upper_bound(sample_.begin(), sample_.end(), position) - sample_.begin());
    const auto first = ends_.begin() + static_cast<std::ptrdiff_t>(block * kBlock);
    const auto last = ends_.begin() + static_cast<std::ptrdiff_t>(std::min(ends_.size(), (block + 1) * kBlock));
    return static_cast<std::size_t>(std::upper_bound(first, last, position) - ends_.begin());
  }

 private:
  std::span<const std::int64_t> ends_;
  std::vector<std::int64_t> sample_;
};

// The locator of a single sequence: every slice reads all of it.
class WholeSequence {
 public:
  explicit WholeSequence(std::span<const std::int64_t> ends)
      : ends_(ends), search_(ends), bounds_{0, static_cast<std::uint64_t>(ends.size())} {}
  std::optional<Located> operator()(std::size_t) const { return Located{ends_, 0, &search_}; }

  AllRuns all_runs() const { return {ends_, bounds_}; }

 private:
  std::span<const std::int64_t> ends_;
  EndSearch search_;
  std::array<std::uint64_t, 2> bounds_;
};

// Where the previous slice of a walk in increasing start order began:
// its sequence and the index of its first run. The next slice's first run
// is found by searching forward from there instead of a full search.
struct Finger {
  const std::int64_t* sequence = nullptr;
  std::size_t run = 0;
};

// Where a slice reads: its sequence's ends, the position of the sequence's
// first value, the first run the slice overlaps and its bounds clamped to
// the sequence.
struct SliceSpan {
  std::span<const std::int64_t> ends;
  std::int64_t value_offset;
  std::size_t first;
  std::int64_t start;
  std::int64_t end;
};

// The slices [starts[k], ends[k]) read through a locator.
template <class Locator>
class SliceLocator {
 public:
  SliceLocator(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const Locator& locator)
      : starts_(starts), ends_(ends), locator_(locator) {}

  std::size_t size() const { return starts_.size(); }
  std::span<const std::int64_t> starts() const { return starts_; }
  std::span<const std::int64_t> ends() const { return ends_; }
  const Locator& locator() const { return locator_; }

  // Where slice k reads; none for an empty slice. Moves the finger to it.
  std::optional<SliceSpan> locate(std::size_t k, Finger& finger) const {
    const std::optional<Located> located = locator_(k);
    if (!located) return std::nullopt;
    const auto e = located->ends;
    const std::size_t m = e.size();
    const std::int64_t length = m == 0 ? 0 : e[m - 1];
    // One read of each bound: they may be borrowed memory another thread
    // changes while we work.
    const std::int64_t requested_start = starts_[k];
    const std::int64_t end = std::min(ends_[k], length);
    const std::int64_t start = std::min(requested_start, length);
    if (m == 0 || requested_start >= end) return std::nullopt;
    // A start equal to a run end belongs to the next run.
    std::size_t i = 0;
    if (finger.sequence == e.data() && (finger.run == 0 || e[finger.run - 1] <= start)) {
      i = run_holding(e, finger.run, start);
    } else if (located->search) {
      i = located->search->runs_ending_by(start);
    } else {
      i = static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), start) - e.begin());
    }
    finger = Finger{e.data(), i};
    return SliceSpan{e, located->value_offset, i, start, end};
  }

  // The run holding a located slice's last position.
  static std::size_t last_run(const SliceSpan& span) { return scan(span.ends, span.first, span.end, std::less<>()); }

 private:
  // The run holding position `start` (the first whose end is past it).
  static std::size_t run_holding(std::span<const std::int64_t> e, std::size_t from, std::int64_t start) {
    return scan(e, from, start, std::less_equal<>());
  }

  // The first run at or after `from` whose end is not before(end, bound),
  // counting 8 ends at a time with no branch on them: the ends before the
  // bound are a prefix of each block, so their count is the answer once a
  // block holds one that is not. A slice usually ends a few runs on, where
  // the branches of a search mispredict on nearly every step; a long way on,
  // the count hands over to the gallop.
  template <class Before>
  static std::size_t scan(std::span<const std::int64_t> e, std::size_t from, std::int64_t bound, Before before) {
    constexpr std::size_t kBlock = 8;
    std::size_t i = from;
    for (int blocks = 0; blocks < 4 && i + kBlock <= e.size(); ++blocks, i += kBlock) {
      std::size_t count = 0;
      for (std::size_t t = 0; t < kBlock; ++t) count += before(e[i + t], bound);
      if (count < kBlock) return i + count;
    }
    return gallop(e, i, bound, before);
  }

  // The same by galloping forward, then a binary search over the last step.
  template <class Before>
  static std::size_t gallop(std::span<const std::int64_t> e, std::size_t from, std::int64_t bound, Before before) {
    std::size_t lo = from, step = 1, hi = from;
    while (hi < e.size() && before(e[hi], bound)) {
      lo = hi + 1;
      hi = lo + step;
      step *= 2;
    }
    hi = std::min(hi, e.size());
    return static_cast<std::size_t>(std::partition_point(e.begin() + static_cast<std::ptrdiff_t>(lo),
                                                         e.begin() + static_cast<std::ptrdiff_t>(hi),
                                                         [&](std::int64_t x) { return before(x, bound); }) -
                                    e.begin());
  }

  std::span<const std::int64_t> starts_;
  std::span<const std::int64_t> ends_;
  const Locator& locator_;
};

}  // namespace velkar_arrow
