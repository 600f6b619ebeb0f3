// Validation of run ends and of half-open intervals.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace velkar {

// Run ends must be strictly increasing and the first greater than 0.
Status validate_ends(std::span<const std::int64_t> ends);

// Intervals [start, end) need 0 <= start <= end; empty intervals are valid.
Status validate_intervals(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends);

// validate_intervals, then one key per interval.
Status validate_keyed_intervals(std::size_t keys, std::span<const std::int64_t> starts,
                                std::span<const std::int64_t> ends);

// validate_intervals and, on success, the largest end (0 for none), in one
// parallel pass: the first invalid interval is still the one reported.
Result<std::int64_t> validate_intervals_max_end(std::span<const std::int64_t> starts,
                                                std::span<const std::int64_t> ends);

}  // namespace velkar
