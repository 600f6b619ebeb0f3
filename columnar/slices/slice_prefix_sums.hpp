// The prefix-sum shortcut for sums and means of many slices: prefix sums of
// the values, built in one pass over the runs, answer each slice from a few
// lookups instead of a walk over its runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "columnar/slices/aggregation.hpp"
#include "columnar/slices/slice_locator.hpp"
#include "core/run_sums.hpp"

namespace velkar_arrow {

template <class T, class Locator>
class SlicePrefixSums {
 public:
  // The shortcut when many slices of integer sequences with no nulls ask for
  // sums or means, else none. With fewer slices than half the runs, the
  // walks cost less than the pass. Means use it only where it gives the
  // walk's very doubles. Needs a locator that offers all_runs().
  static std::optional<SlicePrefixSums> when_faster(const SliceLocator<Locator>& slices, const T* raw, bool has_nulls,
                                                    Agg kind) {
    if constexpr (std::is_integral_v<T> && requires(const Locator& l) { l.all_runs(); }) {
      if ((kind == Agg::Sum || kind == Agg::Mean) && !has_nulls) {
        const AllRuns runs = slices.locator().all_runs();
        if (slices.size() != 0 && 2 * slices.size() >= runs.ends.size()) {
          velkar::RunSums sums(runs.ends, raw, runs.offsets);
          if (kind == Agg::Sum || sums.exact_in_double()) return SlicePrefixSums(slices, raw, std::move(sums));
        }
      }
    }
    return std::nullopt;
  }

  // Slice k's wrapping sum and the positions it covers.
  struct Summed {
    std::uint64_t total;
    std::int64_t positions;
  };

  // The sum of the runs slice k overlaps, less the parts of its first and
  // last runs outside it. None for an empty slice.
  std::optional<Summed> summed(std::size_t k, Finger& finger) const {
    const std::optional<SliceSpan> span = slices_.locate(k, finger);
    if (!span) return std::nullopt;
    const auto e = span->ends;
    const std::size_t first = span->first, last = SliceLocator<Locator>::last_run(*span);
    const std::int64_t before = first == 0 ? 0 : e[first - 1];
    // Runs are numbered over all sequences in the sums and the values.
    const auto at = static_cast<std::size_t>(span->value_offset);
    const auto value = [&](std::size_t i) { return static_cast<std::uint64_t>(raw_[at + i]); };
    const std::uint64_t total = sums_.before(at + last + 1) - sums_.before(at + first) -
                                value(first) * static_cast<std::uint64_t>(span->start - before) -
                                value(last) * static_cast<std::uint64_t>(e[last] - span->end);
    return Summed{total, span->end - span->start};
  }

 private:
  SlicePrefixSums(const SliceLocator<Locator>& slices, const T* raw, velkar::RunSums sums)
      : slices_(slices), raw_(raw), sums_(std::move(sums)) {}

  SliceLocator<Locator> slices_;
  const T* raw_;
  velkar::RunSums sums_;
};

}  // namespace velkar_arrow
