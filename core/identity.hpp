// Identity of plain values: the equality under which neighbouring runs merge.
// Floats compare by bit pattern except that every NaN is the same value, so
// 0.0 and -0.0 stay apart while NaN runs still merge.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velkar {

template <std::integral T>
constexpr bool identical(T a, T b) {
  return a == b;
}

inline bool identical(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

inline bool identical(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

inline bool identical(std::string_view a, std::string_view b) { return a == b; }

template <class T>
bool identical(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || identical(*a, *b);
}

}  // namespace velkar
