// Running windows: a statistic of a window of k positions sliding along each
// sequence (the algorithms are in core/running.hpp).
#pragma once

#include "columnar/rle/rle.hpp"
#include "core/running.hpp"

namespace velkar_arrow {

class ArrowRleBatch;

enum class RunningStat { Sum, Mean, Max, Min, Median };

struct RunningWindow {
  RunningStat stat;
  velkar::Window window;
};

// The statistic of every window, merged; nulls are skipped and a window
// without a value is null. Numbers and Booleans (as 0 and 1): sums are
// Int64 for signed integers and Booleans, UInt64 for unsigned ones, Float64
// for floats; means and medians Float64; max and min keep the value type.
// Anything else is UnsupportedType. The window is checked first.
Result<ArrowRle> running(const ArrowRle& rle, const RunningWindow& running);

// The same for every key, keys in parallel.
Result<ArrowRleBatch> running(const ArrowRleBatch& batch, const RunningWindow& running);

}  // namespace velkar_arrow
