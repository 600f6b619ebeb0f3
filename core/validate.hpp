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

}  // namespace velkar
