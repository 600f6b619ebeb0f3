// Signal matrices: one row per region, one column per bin of a layout
// (core/matrix_layout.hpp), from one track's sequences. Each region's runs are
// walked once for all its bins; regions run in parallel.
#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <span>

#include "columnar/batch/batch.hpp"
#include "columnar/errors/error.hpp"
#include "core/matrix_layout.hpp"

namespace velkar_arrow {

// What a bin reports of the values in it.
enum class BinAgg { Mean, Max, Min, Sum, Median };

// Where the rows go: row r's bins start at data[r * stride + column].
struct MatrixOut {
  double* data;
  std::size_t stride;
  std::size_t column;
};

// Fills one row per region k: the sequence keyed by row k of `keys`, region
// [starts[k], ends[k]), read back to front where minus[k] is non-zero.
//
// A bin aggregates the non-null values of the positions it covers within the
// sequence, each weighted by the positions it holds (the median is that of
// the positions); NaN values count as slice_agg counts them (a mean or sum
// with one is NaN, max and min skip it). A bin with no value is NaN. With
// `missing_as_zero`, every position of a bin without a value (null, outside
// the sequence, or on a key the batch lacks) counts as a 0 instead, as
// deepTools' --missingDataAsZero reads a bigWig file. Regions dropped by the
// layout (short bodies) get NaN rows, or 0 with `missing_as_zero`.
//
// Sums of integers add in 64-bit integers (wrapping as Int64 sums do), the
// rest in doubles; results are doubles. Number and Boolean values.
Status matrix_rows(const ArrowRleBatch& batch, const arrow::RecordBatch& keys, std::span<const std::int64_t> starts,
                   std::span<const std::int64_t> ends, std::span<const std::uint8_t> minus,
                   const velkar::MatrixLayout& layout, BinAgg agg, bool missing_as_zero, MatrixOut out);

}  // namespace velkar_arrow
