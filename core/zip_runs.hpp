// Two number sequences combined position by position in one pass over their
// runs: each segment where neither side changes gets op(left, right), a side
// past its last run reads as the value it holds there (zero at the end of a
// sequence), and a segment equal to the one before extends it. Adding two
// coverage tracks is this, and doing it here avoids the segment plan, the
// gathered copies of both sides' values and the merge that the general path
// builds, each as large as the result.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace velkar {

// The checked integer operations the pass takes: each stores a op b in `out`
// and says whether it overflowed the type.
struct CheckedAdd {
  template <class T>
  bool operator()(T a, T b, T* out) const {
    return __builtin_add_overflow(a, b, out);
  }
};
struct CheckedSub {
  template <class T>
  bool operator()(T a, T b, T* out) const {
    return __builtin_sub_overflow(a, b, out);
  }
};
struct CheckedMul {
  template <class T>
  bool operator()(T a, T b, T* out) const {
    return __builtin_mul_overflow(a, b, out);
  }
};

// IEEE float operations, on operands converted to the result's type (the
// callers convert only where that is exact: Float32 to Float64); they never
// overflow.
struct FloatAdd {
  template <class T, class A, class B>
  bool operator()(A a, B b, T* out) const {
    *out = static_cast<T>(a) + static_cast<T>(b);
    return false;
  }
};
struct FloatSub {
  template <class T, class A, class B>
  bool operator()(A a, B b, T* out) const {
    *out = static_cast<T>(a) - static_cast<T>(b);
    return false;
  }
};
struct FloatMul {
  template <class T, class A, class B>
  bool operator()(A a, B b, T* out) const {
    *out = static_cast<T>(a) * static_cast<T>(b);
    return false;
  }
};
struct FloatDiv {
  template <class T, class A, class B>
  bool operator()(A a, B b, T* out) const {
    *out = static_cast<T>(a) / static_cast<T>(b);
    return false;
  }
};

// Whether two values are the same, as runs merge: floats by their bits (a
// NaN equals a NaN of the same bits, -0.0 differs from 0.0).
template <class T>
bool identical(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
  } else {
    return a == b;
  }
}

namespace detail {

// Appends (end, value) to the runs written so far, or extends the last run
// when it holds the same value. Free of branches on the values: the write
// goes to the last slot or the next one.
template <class T>
struct RunSink {
  std::int64_t* ends;
  T* values;
  std::size_t runs = 0;
  T previous{};

  void push(std::int64_t end, T value) {
    const bool same = runs > 0 && identical(value, previous);
    const std::size_t at = runs - static_cast<std::size_t>(same);
    ends[at] = end;
    values[at] = value;
    runs = at + 1;
    previous = value;
  }
};

}  // namespace detail

// One side of a zip: run ends and their values, and the value the side
// holds past its last end here (zero where the side has ended; the value of
// its next run where the runs given are a stretch of a longer sequence).
template <class T>
struct ZipSide {
  std::span<const std::int64_t> ends;
  const T* values = nullptr;
  T past{};
};

// Writes the merged runs of op(left, right) to `out_ends` and `out_values`,
// which hold room for as many runs as both sides have together, and returns
// their number; none when op overflows on some segment. The sides' value
// types may differ from the result's T; op converts.
template <class T, class L, class R, class Op>
std::optional<std::size_t> zip_runs(const ZipSide<L>& left, const ZipSide<R>& right, Op op, std::int64_t* out_ends,
                                    T* out_values) {
  const std::size_t nl = left.ends.size(), nr = right.ends.size();
  detail::RunSink<T> sink{out_ends, out_values};
  bool overflow = false;
  std::size_t i = 0, j = 0;
  while (i < nl && j < nr) {
    const std::int64_t a = left.ends[i], b = right.ends[j];
    T value;
    overflow |= op(left.values[i], right.values[j], &value);
    sink.push(std::min(a, b), value);
    i += a <= b;
    j += b <= a;
  }
  for (; i < nl; ++i) {
    T value;
    overflow |= op(left.values[i], right.past, &value);
    sink.push(left.ends[i], value);
  }
  for (; j < nr; ++j) {
    T value;
    overflow |= op(left.past, right.values[j], &value);
    sink.push(right.ends[j], value);
  }
  if (overflow) return std::nullopt;
  return sink.runs;
}

}  // namespace velkar
