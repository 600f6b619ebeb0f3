// The walk behind slice aggregation and whole-sequence reductions: many
// slices [start, end) of run-length encoded values aggregated at once. Each
// slice is located by binary search and reduced over the runs it overlaps,
// with no copy and no expansion; slices run in parallel on the shared pool.
// Nulls are skipped. The locator says where slice k reads, so one walk serves
// a single sequence and the sequences of a batch alike.
#pragma once

#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "columnar/aggregation.hpp"
#include "columnar/buffers.hpp"
#include "columnar/number_types.hpp"
#include "columnar/rle.hpp"
#include "core/arithmetic.hpp"
#include "core/parallel.hpp"
#include "core/run_sums.hpp"
#include "core/sort.hpp"
#include "core/validate.hpp"

namespace velkar_arrow {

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

// Where slice k reads: the run ends of its sequence within the flat list,
// the position of that sequence's first value in the values array, and
// optionally a prepared search over those ends.
struct Located {
  std::span<const std::int64_t> ends;
  std::int64_t value_offset = 0;
  const EndSearch* search = nullptr;
};

// Every run a locator's slices may read: the run ends of each sequence laid
// end to end, and where each sequence starts among them (then their number).
struct AllRuns {
  std::span<const std::int64_t> ends;
  std::span<const std::uint64_t> offsets;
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

// Slices are split into parallel tasks of at least this many.
inline constexpr std::size_t kMinSlicesPerTask = 1024;

template <class T, class Locator>
class Slices {
 public:
  Slices(const arrow::Array& values, std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
         const Locator& locator)
      : values_(values),
        raw_(values.data()->GetValues<T>(1)),
        has_nulls_(values.null_count() > 0),
        starts_(starts),
        ends_(ends),
        locator_(locator) {}

  // Calls visit(overlap, value) for each run slice k overlaps, in order;
  // runs whose value is null are skipped.
  template <class Visit>
  void runs(std::size_t k, Visit&& visit) const {
    Finger none;
    runs(k, none, visit);
  }

  // Where the previous slice of a walk in increasing start order began:
  // its sequence and the index of its first run. The next slice's first run
  // is found by searching forward from there instead of a full search.
  struct Finger {
    const std::int64_t* sequence = nullptr;
    std::size_t run = 0;
  };

  // Where slice k reads: its sequence's ends, the first run it overlaps and
  // its bounds clamped to the sequence; none for an empty slice.
  struct Span {
    std::span<const std::int64_t> ends;
    std::int64_t value_offset;
    std::size_t first;
    std::int64_t start;
    std::int64_t end;
  };

  std::optional<Span> locate(std::size_t k, Finger& finger) const {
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
    return Span{e, located->value_offset, i, start, end};
  }

  template <class Visit>
  void runs(std::size_t k, Finger& finger, Visit&& visit) const {
    const std::optional<Span> span = locate(k, finger);
    if (!span) return;
    const auto e = span->ends;
    // Run `first` holds the start (start < end <= length, so it exists); each
    // later run begins where the one before ended, so one bound per run is
    // enough.
    std::int64_t previous = span->start;
    for (std::size_t i = span->first; i < e.size(); ++i) {
      const std::int64_t stop = std::min(span->end, e[i]);
      const std::int64_t index = span->value_offset + static_cast<std::int64_t>(i);
      if (!has_nulls_ || values_.IsValid(index)) visit(stop - previous, raw_[index]);
      if (stop == span->end) break;
      previous = stop;
    }
  }

  // Calls visit(value) for each non-null run value slice k overlaps: for the
  // aggregations that do not weigh by overlap, reading no run ends past the
  // search for the last run.
  template <class Visit>
  void values(std::size_t k, Finger& finger, Visit&& visit) const {
    const std::optional<Span> span = locate(k, finger);
    if (!span) return;
    const auto e = span->ends;
    const auto first = static_cast<std::ptrdiff_t>(span->first);
    const auto last = static_cast<std::ptrdiff_t>(last_run(*span));
    const std::int64_t begin = span->value_offset + first;
    const std::int64_t stop = span->value_offset + last;
    if (!has_nulls_) {
      for (std::int64_t i = begin; i <= stop; ++i) visit(raw_[i]);
      return;
    }
    for (std::int64_t i = begin; i <= stop; ++i) {
      if (values_.IsValid(i)) visit(raw_[i]);
    }
  }

  T sum(std::size_t k, Finger& finger) const {
    T total{};
    runs(k, finger, [&](std::int64_t overlap, T value) { total = velkar::add_repeated(total, overlap, value); });
    return total;
  }

  std::int64_t count(std::size_t k, Finger& finger) const {
    if (!has_nulls_) {
      // Every position of the slice within the sequence counts.
      const std::optional<Span> span = locate(k, finger);
      return span ? span->end - span->start : 0;
    }
    std::int64_t n = 0;
    runs(k, finger, [&](std::int64_t overlap, T) { n += overlap; });
    return n;
  }

  // The positions counted and the mean over them (none when there are none).
  std::pair<std::int64_t, std::optional<double>> count_and_mean(std::size_t k, Finger& finger) const {
    std::int64_t n = 0;
    // From -0.0, the identity of addition, so slices of -0.0 average to -0.0.
    double total = -0.0;
    runs(k, finger, [&](std::int64_t overlap, T value) {
      n += overlap;
      total += static_cast<double>(value) * static_cast<double>(overlap);
    });
    if (n == 0) return {0, std::nullopt};
    return {n, total / static_cast<double>(n)};
  }

  std::optional<double> mean(std::size_t k, Finger& finger) const { return count_and_mean(k, finger).second; }

  std::optional<double> variance(std::size_t k, std::int64_t ddof, Finger& finger) const {
    const auto [n, m] = count_and_mean(k, finger);
    const std::optional<double> divisor = velkar::degrees_of_freedom(n, ddof);
    if (!divisor || !m) return std::nullopt;
    double ss = -0.0;
    runs(k, finger, [&](std::int64_t overlap, T value) {
      const double deviation = static_cast<double>(value) - *m;
      ss += static_cast<double>(overlap) * deviation * deviation;
    });
    return ss / *divisor;
  }

  // The first strictly greatest (or smallest) value; NaN never qualifies.
  template <bool Maximum>
  std::optional<T> extreme(std::size_t k, Finger& finger) const {
    bool found = false;
    T pick{};
    values(k, finger, [&](T value) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) return;
      }
      if (!found || (Maximum ? value > pick : value < pick)) {
        pick = value;
        found = true;
      }
    });
    if (!found) return std::nullopt;
    return pick;
  }

  // The q-quantile of the slice's non-null positions with numpy's default
  // (linear) interpolation between the order statistics at floor and ceil of
  // q * (n - 1); NaN when a NaN is among them, as np.quantile. The runs are
  // sorted by value with their overlaps as weights, so a slice over r runs
  // costs O(r log r) whatever its width.
  std::optional<double> quantile(std::size_t k, double q, Finger& finger) const {
    thread_local std::vector<std::pair<T, std::int64_t>> weighted;
    weighted.clear();
    bool has_nan = false;
    std::int64_t n = 0;
    runs(k, finger, [&](std::int64_t overlap, T value) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) has_nan = true;
      }
      weighted.emplace_back(value, overlap);
      n += overlap;
    });
    if (n == 0) return std::nullopt;
    if (has_nan) return std::numeric_limits<double>::quiet_NaN();
    std::sort(weighted.begin(), weighted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double position = q * static_cast<double>(n - 1);
    const auto lower = static_cast<std::int64_t>(std::floor(position));
    const std::int64_t upper = std::min(lower + 1, n - 1);
    // The values at order statistics `lower` and `upper` (0-based).
    double below = 0, above = 0;
    std::int64_t seen = 0;
    for (const auto& [value, weight] : weighted) {
      if (seen <= lower && lower < seen + weight) below = static_cast<double>(value);
      if (upper < seen + weight) {
        above = static_cast<double>(value);
        break;
      }
      seen += weight;
    }
    const double t = position - static_cast<double>(lower);
    // numpy's lerp: exact at both ends and monotone in t.
    return t >= 0.5 ? above - (above - below) * (1 - t) : below + (above - below) * t;
  }

  // Prefix sums of the values, when many slices of integer sequences with
  // no nulls ask for sums or means: built in one pass over the runs, they
  // answer each slice from a few lookups instead of a walk over its runs.
  // With fewer slices than half the runs, the walks cost less than the pass.
  // Means use them only where they give the walk's very doubles.
  std::optional<velkar::RunSums> prefix_sums(Agg kind) const {
    if constexpr (std::is_integral_v<T> && requires(const Locator& l) { l.all_runs(); }) {
      if ((kind == Agg::Sum || kind == Agg::Mean) && !has_nulls_) {
        const AllRuns runs = locator_.all_runs();
        if (!starts_.empty() && 2 * starts_.size() >= runs.ends.size()) {
          velkar::RunSums sums(runs.ends, raw_, runs.offsets);
          if (kind == Agg::Sum || sums.exact_in_double()) return sums;
        }
      }
    }
    return std::nullopt;
  }

  // Slice k's wrapping sum from prefix sums, and the positions it covers:
  // the sum of the runs it overlaps, less the parts of its first and last
  // runs outside it. None for an empty slice.
  struct Summed {
    std::uint64_t total;
    std::int64_t positions;
  };
  std::optional<Summed> summed(std::size_t k, Finger& finger, const velkar::RunSums& sums) const {
    const std::optional<Span> span = locate(k, finger);
    if (!span) return std::nullopt;
    const auto e = span->ends;
    const std::size_t first = span->first, last = last_run(*span);
    const std::int64_t before = first == 0 ? 0 : e[first - 1];
    // Runs are numbered over all sequences in the sums and the values.
    const auto at = static_cast<std::size_t>(span->value_offset);
    const auto value = [&](std::size_t i) { return static_cast<std::uint64_t>(raw_[at + i]); };
    const std::uint64_t total = sums.before(at + last + 1) - sums.before(at + first) -
                                value(first) * static_cast<std::uint64_t>(span->start - before) -
                                value(last) * static_cast<std::uint64_t>(e[last] - span->end);
    return Summed{total, span->end - span->start};
  }

  // One result per slice, in slice order.
  Result<ArrayPtr> aggregate(Aggregation agg) const {
    const std::size_t n = starts_.size();
    if (const std::optional<velkar::RunSums> sums = prefix_sums(agg.kind)) {
      if (agg.kind == Agg::Sum) {
        return dense_result<T>(values_.type(), n, [&](std::size_t k, Finger& f) {
          const std::optional<Summed> s = summed(k, f, *sums);
          return s ? static_cast<T>(s->total) : T{};
        });
      }
      return optional_result<double>(arrow::float64(), n, [&](std::size_t k, Finger& f) -> std::optional<double> {
        const std::optional<Summed> s = summed(k, f, *sums);
        if (!s) return std::nullopt;
        return static_cast<double>(static_cast<std::int64_t>(s->total)) / static_cast<double>(s->positions);
      });
    }
    switch (agg.kind) {
      case Agg::Sum: return dense_result<T>(values_.type(), n, [&](std::size_t k, Finger& f) { return sum(k, f); });
      case Agg::Count:
        return dense_result<std::int64_t>(arrow::int64(), n, [&](std::size_t k, Finger& f) { return count(k, f); });
      case Agg::Mean:
        return optional_result<double>(arrow::float64(), n, [&](std::size_t k, Finger& f) { return mean(k, f); });
      case Agg::Var:
        return optional_result<double>(arrow::float64(), n,
                                       [&](std::size_t k, Finger& f) { return variance(k, agg.ddof, f); });
      case Agg::Std:
        return optional_result<double>(arrow::float64(), n, [&](std::size_t k, Finger& f) -> std::optional<double> {
          auto v = variance(k, agg.ddof, f);
          if (!v) return std::nullopt;
          return std::sqrt(*v);
        });
      case Agg::Min:
        return optional_result<T>(values_.type(), n, [&](std::size_t k, Finger& f) { return extreme<false>(k, f); });
      case Agg::Max:
        return optional_result<T>(values_.type(), n, [&](std::size_t k, Finger& f) { return extreme<true>(k, f); });
      case Agg::Median:
      case Agg::Quantile: {
        const double q = agg.kind == Agg::Median ? 0.5 : agg.q;
        return optional_result<double>(arrow::float64(), n,
                                       [&](std::size_t k, Finger& f) { return quantile(k, q, f); });
      }
    }
    return std::unexpected(Error(arrow::Status::Invalid("unknown aggregation")));
  }

 private:
  // Visits the slices in increasing start order within each sequence, so
  // that run ends and values are read almost sequentially; each result still
  // lands in its slice's own slot. Slices already in that order (windows
  // usually are, one sequence after another) are walked as given; others are
  // sorted when there are enough of them for the sort to pay.
  template <class Each>
  void for_each_slice(Each&& each) const {
    const std::size_t n = starts_.size();
    const bool in_order = ascending_within_sequences();
    velkar::Indices order;
    if (!in_order && n >= kMinSlicesPerTask) order = walk_order();
    velkar::parallel_for(n, kMinSlicesPerTask, [&](std::size_t begin, std::size_t end) {
      if (!in_order && order.empty()) {
        for (std::size_t k = begin; k < end; ++k) {
          Finger fresh;  // input order: starts may go back, so no finger
          each(k, fresh);
        }
        return true;
      }
      Finger finger;
      // In sorted order the slice bounds are read at random: fetch them a few
      // slices ahead so their cache misses overlap with the work.
      constexpr std::size_t kAhead = 16;
      for (std::size_t p = begin; p < end; ++p) {
        if (!in_order && p + kAhead < end) {
          const std::size_t ahead = order[p + kAhead];
          __builtin_prefetch(&starts_[ahead]);
          __builtin_prefetch(&ends_[ahead]);
          if constexpr (kKeyed) locator_.prefetch(ahead);
        }
        each(in_order ? p : order[p], finger);
      }
      return true;
    });
  }

  // Whether slices read sequences of a batch, numbered by sequence_of(k)
  // out of sequences().
  static constexpr bool kKeyed = requires(const Locator& l) { l.sequence_of(0); };

  // Whether no slice starts before the one before it in the same sequence,
  // checked in parallel.
  bool ascending_within_sequences() const {
    if constexpr (!kKeyed) {
      return velkar::is_ascending(starts_);
    } else {
      const std::size_t pairs = starts_.size() < 2 ? 0 : starts_.size() - 1;
      std::atomic<bool> descends{false};
      velkar::parallel_for(pairs, std::size_t{1} << 16, [&](std::size_t first, std::size_t last) {
        bool down = false;
        for (std::size_t i = first; i < last; ++i) {
          down |= starts_[i + 1] < starts_[i] && locator_.sequence_of(i + 1) == locator_.sequence_of(i);
        }
        if (down) descends = true;
        return !down;
      });
      return !descends;
    }
  }

  // The slices by sequence, then by start, when a sequence number and a
  // start fit one sortable number together; else by start alone.
  velkar::Indices walk_order() const {
    if constexpr (kKeyed) {
      const std::int64_t largest = *std::max_element(starts_.begin(), starts_.end());
      const int start_bits = std::bit_width(static_cast<std::uint64_t>(largest));
      if (std::bit_width(locator_.sequences()) + start_bits <= 62) {
        velkar::Ends keys(starts_.size());
        velkar::parallel_for(keys.size(), std::size_t{1} << 16, [&](std::size_t first, std::size_t last) {
          for (std::size_t k = first; k < last; ++k) {
            keys[k] = static_cast<std::int64_t>(locator_.sequence_of(k) << start_bits) | starts_[k];
          }
          return true;
        });
        return velkar::sorted_order(keys);
      }
    }
    return velkar::sorted_order(starts_);
  }

  // The first run at or after `from` whose end is not before(end, bound):
  // galloping forward, then a binary search over the last step.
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

  // The same, counting 8 ends at a time with no branch on them: the ends
  // before the bound are a prefix of each block, so their count is the
  // answer once a block holds one that is not. A slice usually ends a few
  // runs on, where the branches of a search mispredict on nearly every step;
  // a long way on, the count hands over to the gallop.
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

  // The run holding position `start` (the first whose end is past it).
  static std::size_t run_holding(std::span<const std::int64_t> e, std::size_t from, std::int64_t start) {
    return scan(e, from, start, std::less_equal<>());
  }

  // The run holding a located slice's last position.
  static std::size_t last_run(const Span& span) { return scan(span.ends, span.first, span.end, std::less<>()); }

  template <class R, class F>
  Result<ArrayPtr> dense_result(const TypePtr& type, std::size_t n, F&& f) const {
    velkar::Vector<R> out(n);
    for_each_slice([&](std::size_t k, Finger& finger) { out[k] = f(k, finger); });
    return arrow::MakeArray(
        arrow::ArrayData::Make(type, static_cast<std::int64_t>(n), {nullptr, vector_buffer(std::move(out))}));
  }

  template <class R, class F>
  Result<ArrayPtr> optional_result(const TypePtr& type, std::size_t n, F&& f) const {
    velkar::Vector<R> out(n);
    // One byte per slot while workers write (bits of one byte would race).
    velkar::Vector<std::uint8_t> present(n);
    for_each_slice([&](std::size_t k, Finger& finger) {
      const std::optional<R> value = f(k, finger);
      present[k] = value.has_value();
      out[k] = value.value_or(R{});
    });
    std::shared_ptr<arrow::Buffer> validity;
    if (std::find(present.begin(), present.end(), 0) != present.end()) {
      VKA_TRY(auto bitmap, arrow::AllocateEmptyBitmap(static_cast<std::int64_t>(n)));
      for (std::size_t k = 0; k < n; ++k) {
        if (present[k]) arrow::bit_util::SetBit(bitmap->mutable_data(), static_cast<std::int64_t>(k));
      }
      validity = std::move(bitmap);
    }
    return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<std::int64_t>(n),
                                                   {std::move(validity), vector_buffer(std::move(out))}));
  }

  const arrow::Array& values_;
  const T* raw_;
  bool has_nulls_;
  std::span<const std::int64_t> starts_;
  std::span<const std::int64_t> ends_;
  const Locator& locator_;
};

// Validates the slice list, then aggregates `values` (read through the
// locator) per slice. Booleans aggregate as 0/1 integers; their min and max
// come back as Boolean.
template <class Locator>
Result<ArrayPtr> aggregate(const Locator& locator, const ArrayPtr& values, std::span<const std::int64_t> starts,
                           std::span<const std::int64_t> ends, Aggregation agg) {
  VKA_CHECK(velkar::validate_intervals(starts, ends));
  auto run = [&]<class T>(T*) -> Result<ArrayPtr> {
    return Slices<T, Locator>(*values, starts, ends, locator).aggregate(agg);
  };
  if (values->type_id() == arrow::Type::BOOL) {
    VKA_TRY(auto ints, arrow::compute::Cast(*values, arrow::int64()));
    VKA_TRY(auto out, aggregate(locator, ints, starts, ends, agg));
    if (agg.kind != Agg::Min && agg.kind != Agg::Max) return out;
    VKA_TRY(auto flags, arrow::compute::Cast(*out, arrow::boolean()));
    return flags;
  }
  return visit_number_type(values->type_id(), run, [&]() -> Result<ArrayPtr> {
    return std::unexpected(Error(UnsupportedType{values->type()}));
  });
}

}  // namespace velkar_arrow
