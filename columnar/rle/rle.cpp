/*
 * Builds and inspects ArrowRle sequences: checked construction from ends or run lengths, the empty
 * sequence, run lengths, run starts, run lookup and slicing. Each constructor checks the count of
 * ends or runs against the values array before anything else. Lookup and slicing binary-search the
 * strictly increasing ends, so their cost grows with the logarithm of the run count rather than
 * the length.
 */
#include "columnar/rle/rle.hpp"

#include <arrow/array/util.h>

#include <algorithm>

#include "columnar/values/take.hpp"
#include "core/validate.hpp"

namespace velkar_arrow {

Result<ArrowRle> ArrowRle::try_new(velkar::Vector<std::int64_t> ends, ArrayPtr values) {
  // The count is compared before validate_ends, so a mismatch is reported as one and not as bad
  // ends.
  if (ends.size() != static_cast<std::size_t>(values->length())) {
    return std::unexpected(
        Error(velkar::LengthMismatch{"ends and values", ends.size(), static_cast<std::uint64_t>(values->length())}));
  }
  VKA_CHECK(velkar::validate_ends(ends));
  return ArrowRle(std::move(ends), std::move(values));
}

Result<ArrowRle> ArrowRle::from_runs(std::span<const std::int64_t> runs, ArrayPtr values) {
  if (runs.size() != static_cast<std::size_t>(values->length())) {
    return std::unexpected(
        Error(velkar::LengthMismatch{"runs and values", runs.size(), static_cast<std::uint64_t>(values->length())}));
  }
  velkar::Vector<std::int64_t> ends;
  ends.reserve(runs.size());
  std::int64_t total = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::int64_t r = runs[i];
    if (r < 0) return std::unexpected(Error(velkar::NegativeRun{i, r}));
    if (r == 0) continue;
    // Zero runs are skipped before the sum, so runs {2, 0, 3} give ends {2, 5}; an overflowing
    // total is an error rather than a wrapped end.
    if (__builtin_add_overflow(total, r, &total)) return std::unexpected(Error(velkar::Overflow{}));
    ends.push_back(total);
  }
  // No run was dropped, so the values array is kept as given, with no take.
  if (ends.size() == runs.size()) return ArrowRle(std::move(ends), std::move(values));

  // Keep the values of the non-empty runs, in order.
  velkar::Indices kept;
  kept.reserve(ends.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i] > 0) kept.push_back(i);
  }
  VKA_TRY(auto filtered, take_indices(values, kept));
  return ArrowRle(std::move(ends), std::move(filtered));
}

ArrowRle ArrowRle::empty(const TypePtr& type) {
  auto array = arrow::MakeEmptyArray(type);
  // empty returns no Result, so a type Arrow cannot build an empty array for is thrown as an
  // invariant failure.
  if (!array.ok()) throw velkar::InvariantError("cannot build an empty array of type " + type->ToString());
  return ArrowRle({}, std::move(array).MoveValueUnsafe());
}

velkar::Vector<std::int64_t> ArrowRle::runs() const {
  velkar::Vector<std::int64_t> out(ends_.size());
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    out[i] = ends_[i] - previous;
    previous = ends_[i];
  }
  return out;
}

velkar::Vector<std::int64_t> ArrowRle::starts() const {
  velkar::Vector<std::int64_t> out(ends_.size());
  if (!out.empty()) {
    out[0] = 0;
    // Starts are the ends shifted right by one: ends {2, 5, 9} give starts {0, 2, 5}.
    std::copy(ends_.begin(), ends_.end() - 1, out.begin() + 1);
  }
  return out;
}

std::optional<std::size_t> ArrowRle::run_index(std::int64_t position) const {
  if (ends_.empty() || position < 0 || position >= ends_.back()) return std::nullopt;
  // Ends are exclusive, so upper_bound picks the first end beyond position: ends {2, 5} map
  // position 2 to run 1.
  return static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), position) - ends_.begin());
}

ArrowRle ArrowRle::slice(std::int64_t start, std::int64_t end) const {
  if (ends_.empty()) return empty(data_type());
  start = std::max<std::int64_t>(start, 0);
  end = std::min(end, length());
  if (start >= end) return empty(data_type());
  // first is the run holding start, last the run holding end-1: ends {2, 5, 9} with slice(3, 7)
  // give first 1, last 2, ends {2, 4} and values Slice(1, 2).
  const auto first = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), start) - ends_.begin());
  const auto last = static_cast<std::size_t>(std::lower_bound(ends_.begin(), ends_.end(), end) - ends_.begin());
  velkar::Vector<std::int64_t> ends;
  ends.reserve(last - first + 1);
  for (std::size_t k = first; k < last; ++k) ends.push_back(ends_[k] - start);
  ends.push_back(end - start);
  auto values = values_->Slice(static_cast<std::int64_t>(first), static_cast<std::int64_t>(last - first + 1));
  return ArrowRle(std::move(ends), std::move(values));
}

}  // namespace velkar_arrow
