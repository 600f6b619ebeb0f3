// Integer arithmetic without undefined behaviour. Integer sums of sequences
// wrap in the value's own width (two's complement); they compute in
// uint64_t, because arithmetic on narrower unsigned types promotes to int,
// where 65535 * 65535 overflows.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

namespace velkar {

template <class T>
T wrapping_add(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
  } else {
    return a + b;
  }
}

template <class T>
T wrapping_sub(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
  } else {
    return a - b;
  }
}

// total + count * value: wrapping for integers, in the value's precision
// for floats.
template <class T>
T add_repeated(T total, std::int64_t count, T value) {
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(static_cast<std::uint64_t>(total) +
                          static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(value));
  } else {
    return total + static_cast<T>(count) * value;
  }
}

// The divisor of a variance, n - ddof, when it is positive. Any ddof is
// meaningful (numpy takes negative ones too), so the difference is taken
// exactly rather than refusing values whose difference leaves int64.
inline std::optional<double> degrees_of_freedom(std::int64_t n, std::int64_t ddof) {
  const __int128 difference = static_cast<__int128>(n) - ddof;
  if (difference <= 0) return std::nullopt;
  return static_cast<double>(difference);
}

}  // namespace velkar
