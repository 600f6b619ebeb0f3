// Exact sums of doubles times integer counts, read back correctly rounded.
// A sliding window that adds values as they enter and subtracts them as they
// leave keeps, in floating point, the rounding of every value that has ever
// passed through: 1e300 leaving a window takes 0.001s beside it with it. An
// exact total makes each window's result depend on its own values alone.
//
// Two forms: FixedScale, a 128-bit integer in units of the smallest bit any
// of the values holds, as fast as an integer sum, when the values' bits and
// the counts fit together in 127 bits (values of similar magnitude: nearly
// all data); ExactSum, which spans the whole double range, otherwise.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace velkar {

namespace detail {

// A finite double as mantissa * 2^(exponent - 1074), the mantissa an integer
// below 2^53 and the exponent at least 0 (subnormals have exponent 0).
struct Bits {
  std::uint64_t mantissa;
  int exponent;
  bool negative;
};

inline Bits bits_of(double v) {
  const auto raw = std::bit_cast<std::uint64_t>(v);
  const int biased = static_cast<int>((raw >> 52) & 0x7ff);
  const std::uint64_t fraction = raw & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0) return {fraction, 0, (raw >> 63) != 0};
  return {fraction | (std::uint64_t{1} << 52), biased - 1, (raw >> 63) != 0};
}

// A 128-bit integer correctly rounded to double. The compiler's conversion
// is a library call; this one is inline: the top 64 bits of the magnitude,
// with any bit below them folded into the lowest (which then decides only
// ties), convert with one rounding, and the power of two that scales them
// back is exact.
inline double rounded(__int128 v) {
  const auto high = static_cast<std::int64_t>(v >> 64);
  const auto low = static_cast<std::uint64_t>(v);
  if (high == (static_cast<std::int64_t>(low) >> 63)) return static_cast<double>(static_cast<std::int64_t>(low));
  const bool negative = high < 0;
  const unsigned __int128 magnitude =
      negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  const auto top = static_cast<std::uint64_t>(magnitude >> 64);
  if (top == 0) {
    const auto exact = static_cast<double>(static_cast<std::uint64_t>(magnitude));
    return negative ? -exact : exact;
  }
  const int shift = 64 - std::countl_zero(top);  // 1 to 64
  const unsigned __int128 kept = magnitude >> shift;
  const bool sticky = (magnitude << (128 - shift)) != 0;
  const double head = static_cast<double>(static_cast<std::uint64_t>(kept) | static_cast<std::uint64_t>(sticky));
  const double scaled = head * std::bit_cast<double>(static_cast<std::uint64_t>(1023 + shift) << 52);
  return negative ? -scaled : scaled;
}

}  // namespace detail

// The total of a sum over a fixed set of values, as an integer number of
// units 2^(unit - 1074). `fits` is false when some total could need more
// than 127 bits, or when a result could be subnormal (where the scaling
// would round a second time).
struct FixedScale {
  bool fits = true;
  int unit = 0;

  // 2^(unit - 1074): a power of two, so multiplying by it is exact whenever
  // the product is a normal number.
  double factor = 0;

  // Every value's exact multiple of the unit; 0 for non-finite values, which
  // the sums keep apart.
  __int128 scaled(double v) const { return std::isfinite(v) ? scaled_finite(v) : 0; }

  // The same for a value known to be finite.
  __int128 scaled_finite(double v) const {
    const detail::Bits b = detail::bits_of(v);
    if (b.mantissa == 0) return 0;
    const int shift = b.exponent - unit;
    // A negative shift drops only zero bits: the unit is the lowest bit set.
    const __int128 magnitude =
        shift >= 0 ? static_cast<__int128>(b.mantissa) << shift : static_cast<__int128>(b.mantissa >> -shift);
    return b.negative ? -magnitude : magnitude;
  }

  // The total correctly rounded: the conversion rounds once, and the unit
  // (1 or more) puts any total of 2^53 units or more in the normal range.
  double to_double(__int128 total) const { return detail::rounded(total) * factor; }
};

// Finds the scale for a set of values whose totals count at most
// `most_counted` of them (with multiplicity): the unit is the lowest bit set
// in any value, and the highest bit set plus the bits of the count must stay
// below bit 127.
class FixedScaleFinder {
 public:
  void see(double v) {
    if (!std::isfinite(v) || v == 0) return;
    const detail::Bits b = detail::bits_of(v);
    lowest_ = std::min(lowest_, b.exponent + std::countr_zero(b.mantissa));
    highest_ = std::max(highest_, b.exponent + 63 - std::countl_zero(b.mantissa));
  }

  void merge(const FixedScaleFinder& other) {
    lowest_ = std::min(lowest_, other.lowest_);
    highest_ = std::max(highest_, other.highest_);
  }

  FixedScale scale(std::uint64_t most_counted) const {
    if (highest_ < 0) return {true, 1, std::ldexp(1.0, 1 - 1074)};
    const int count_bits = 64 - std::countl_zero(most_counted | 1);
    const bool fits = lowest_ >= 1 && highest_ - lowest_ + 1 + count_bits <= 126;
    return {fits, lowest_, std::ldexp(1.0, lowest_ - 1074)};
  }

 private:
  int lowest_ = 1 << 20, highest_ = -1;
};

// An exact sum over the whole double range: 32-bit digits held in 64-bit
// limbs, so an addition never carries (each limb has room for 2^31 of them
// before it must be normalised). Digit i weighs 2^(32 i - 1074).
class ExactSum {
 public:
  // Adds v * count; v finite.
  void add(double v, std::int64_t count) {
    if (v == 0 || count == 0) return;
    const detail::Bits b = detail::bits_of(v);
    const bool negative = b.negative != (count < 0);
    const std::uint64_t times = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    const unsigned __int128 magnitude = static_cast<unsigned __int128>(b.mantissa) * times;  // below 2^117
    const int digit = b.exponent / 32, shift = b.exponent % 32;
    const unsigned __int128 low = magnitude << shift;
    const std::uint64_t high = shift == 0 ? 0 : static_cast<std::uint64_t>(magnitude >> (128 - shift));
    const std::int64_t sign = negative ? -1 : 1;
    for (int i = 0; i < 4; ++i) {
      limbs_[digit + i] += sign * static_cast<std::int64_t>(static_cast<std::uint32_t>(low >> (32 * i)));
    }
    limbs_[digit + 4] += sign * static_cast<std::int64_t>(high);
    if (++additions_ == kRoom) {
      normalise(limbs_);
      additions_ = 0;
    }
  }

  bool is_zero() const {
    Limbs limbs = limbs_;
    normalise(limbs);
    for (const std::int64_t limb : limbs) {
      if (limb != 0) return false;
    }
    return true;
  }

  // The sum, correctly rounded (to infinity beyond the largest double).
  double value() const {
    Limbs limbs = limbs_;
    normalise(limbs);
    const bool negative = limbs[kDigits - 1] < 0;
    if (negative) negate(limbs);
    int top = kDigits - 1;
    while (top >= 0 && limbs[top] == 0) --top;
    if (top < 0) return 0.0;
    // The top four digits, with any bit below them folded into the lowest
    // bit: 97 bits or more, so that bit decides only ties, as it should.
    const int first = std::max(0, top - 3);
    unsigned __int128 head = 0;
    for (int i = top; i >= first; --i) head = (head << 32) | static_cast<std::uint64_t>(limbs[i]);
    for (int i = 0; i < first; ++i) {
      if (limbs[i] != 0) {
        head |= 1;
        break;
      }
    }
    const double magnitude = std::ldexp(static_cast<double>(head), 32 * first - 1074);
    return negative ? -magnitude : magnitude;
  }

 private:
  // Bits up to 2^1024 * 2^117 (the largest value times the largest count),
  // plus room for the carries of many such.
  static constexpr int kDigits = (1074 + 1024 + 117 + 32) / 32 + 2;
  static constexpr std::int64_t kRoom = std::int64_t{1} << 30;
  using Limbs = std::array<std::int64_t, kDigits>;

  // Every digit but the top one into [0, 2^32); the top one keeps the sign.
  static void normalise(Limbs& limbs) {
    for (int i = 0; i + 1 < kDigits; ++i) {
      const std::int64_t carry = limbs[i] >> 32;  // floor division
      limbs[i] -= carry * (std::int64_t{1} << 32);
      limbs[i + 1] += carry;
    }
  }

  // A normalised negative number's magnitude, normalised.
  static void negate(Limbs& limbs) {
    for (std::int64_t& limb : limbs) limb = -limb;
    normalise(limbs);
  }

  Limbs limbs_{};
  std::int64_t additions_ = 0;
};

// Infinities and NaN counted apart from a sum, so that one leaving a window
// or a position takes nothing else with it: while any NaN, or infinities of
// both signs, are in, the sum is NaN; else while an infinity is in, it is
// that infinity.
struct NonFiniteCounts {
  std::int64_t nan = 0, positive_infinity = 0, negative_infinity = 0;

  // Counts `x` `d` times (a negative `d` takes it out) when it is not
  // finite; false, counting nothing, when it is.
  bool add(double x, std::int64_t d) {
    if (std::isnan(x)) {
      nan += d;
    } else if (std::isinf(x)) {
      (x > 0 ? positive_infinity : negative_infinity) += d;
    } else {
      return false;
    }
    return true;
  }

  bool any() const { return nan > 0 || positive_infinity > 0 || negative_infinity > 0; }

  // The sum while any() holds.
  double value() const {
    if (nan > 0 || (positive_infinity > 0 && negative_infinity > 0)) return std::numeric_limits<double>::quiet_NaN();
    return positive_infinity > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  }
};

}  // namespace velkar
