// Combining sequences segment by segment: two sequences zipped through a
// function of their values, one sequence's values mapped, sequence equality,
// and the helpers they share.
#pragma once

#include <span>

#include "columnar/rle/rle.hpp"
#include "core/plan.hpp"

namespace velkar_arrow {

// The values of one side on every plan segment; index == number of values
// reads `fill`. When the segments are that side's runs, the values are
// returned as they are.
Result<ArrayPtr> gather(const ArrayPtr& values, std::span<const std::uint64_t> idx, const ArrayPtr& fill);

// A fill must be exactly one value of `type` (or absent).
Status check_fill(const ArrayPtr& fill, const TypePtr& type);

// 0 of numeric types, false for Boolean, none (nullptr) otherwise; running
// out of memory is an error, not "no default".
Result<ArrayPtr> default_fill(const TypePtr& type);

// Checks that `func` gave one value per segment or run.
Status check_length(const ArrayPtr& out, std::size_t expected);

// How the runs of a and b line up.
velkar::Plan plan_with(const ArrowRle& a, const ArrowRle& b);

// func of the two sides' values on every segment, not merged. A fill is one
// value of the side's own type that positions past that side's end read;
// nullptr means no fill, so that side must not be the shorter one.
Result<ArrowRle> zip_with_raw(const ArrowRle& a, const ArrowRle& b, const ArrayPtr& fill_a, const ArrayPtr& fill_b,
                              const BinaryFunction& func);
// The same, merged.
Result<ArrowRle> zip_with(const ArrowRle& a, const ArrowRle& b, const ArrayPtr& fill_a, const ArrayPtr& fill_b,
                          const BinaryFunction& func);
// Pads each side with its type's default fill (0, false; none otherwise).
Result<ArrowRle> zip_with_default(const ArrowRle& a, const ArrowRle& b, const BinaryFunction& kernel);

// `func` maps the run values (one per run); the ends stay.
Result<ArrowRle> map_values(const ArrowRle& rle, const UnaryFunction& func);

// Identical values at every position, however the runs are split.
Result<bool> equals(const ArrowRle& a, const ArrowRle& b);

}  // namespace velkar_arrow
