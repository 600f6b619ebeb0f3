/*
 * Combines several sequences position by position, and joins sequences end to end. zip_many checks
 * that each shorter side has a fill, plans segments over all sides' run ends, gathers each side's
 * value on every segment, calls `func` once on all the gathered arrays and merges equal
 * neighbouring runs. concat shifts each sequence's ends by the total length before it,
 * concatenates the values, and then merges runs that meet with equal values.
 */
#include "columnar/combine/sequences.hpp"

#include <arrow/array/concatenate.h>

#include <algorithm>

#include "columnar/combine/combine.hpp"
#include "columnar/rle/merge.hpp"

namespace velkar_arrow {

Result<ArrowRle> zip_many(const std::vector<const ArrowRle*>& rles, const std::vector<ArrayPtr>& fills,
                          const NaryFunction& func) {
  if (fills.size() != rles.size()) {
    return std::unexpected(Error(velkar::LengthMismatch{"fills and sequences", fills.size(), rles.size()}));
  }
  // Only sides shorter than the longest need a fill; with lengths 5 and 3, the second must have
  // one or the call fails.
  std::int64_t longest = 0;
  for (const ArrowRle* rle : rles) longest = std::max(longest, rle->length());
  for (std::size_t i = 0; i < rles.size(); ++i) {
    if (rles[i]->length() < longest && !fills[i]) {
      return std::unexpected(Error(velkar::UnequalLength{rles[i]->length(), longest}));
    }
  }
  std::vector<std::span<const std::int64_t>> sides;
  sides.reserve(rles.size());
  for (const ArrowRle* rle : rles) sides.push_back(rle->ends());
  // plan.idx[i] holds, for each segment, the run of side i to read; an index equal to that side's
  // number of values reads its fill.
  velkar::PlanMany plan = velkar::plan_many(sides);
  std::vector<ArrayPtr> gathered;
  gathered.reserve(rles.size());
  for (std::size_t i = 0; i < rles.size(); ++i) {
    VKA_TRY(auto values, gather(rles[i]->values(), plan.idx[i], fills[i]));
    gathered.push_back(std::move(values));
  }
  VKA_TRY(auto out, func(gathered));
  // `func` must give exactly one value per planned segment, since plan.ends becomes the result's
  // ends.
  VKA_CHECK(check_length(out, plan.ends.size()));
  VKA_TRY(auto combined, ArrowRle::try_new(std::move(plan.ends), std::move(out)));
  return merge(std::move(combined));
}

Result<ArrowRle> concat(const std::vector<const ArrowRle*>& rles) {
  // With no sequences there is no value type, so the result is an empty null-typed sequence.
  if (rles.empty()) return ArrowRle::empty(arrow::null());
  velkar::Vector<std::int64_t> ends;
  std::size_t total_runs = 0;
  for (const ArrowRle* rle : rles) total_runs += rle->num_runs();
  ends.reserve(total_runs);
  // `offset` is the total length of the sequences before the current one; with ends {2,5} and {3},
  // the second's end 3 becomes 8.
  std::int64_t offset = 0;
  for (const ArrowRle* rle : rles) {
    for (const std::int64_t end : rle->ends()) {
      std::int64_t shifted = 0;
      if (__builtin_add_overflow(end, offset, &shifted)) return std::unexpected(Error(velkar::Overflow{}));
      ends.push_back(shifted);
    }
    offset += rle->length();
  }
  ArrayPtr values;
  // A single sequence's values are reused as they are, with no concatenation.
  if (rles.size() == 1) {
    values = rles.front()->values();
  } else {
    arrow::ArrayVector parts;
    for (const ArrowRle* rle : rles) parts.push_back(rle->values());
    VKA_TRY(values, arrow::Concatenate(parts));
  }
  VKA_TRY(auto joined, ArrowRle::try_new(std::move(ends), std::move(values)));
  return merge(std::move(joined));
}

}  // namespace velkar_arrow
