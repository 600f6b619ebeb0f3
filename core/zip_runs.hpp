// Two integer sequences combined position by position in one pass over their
// runs: each segment where neither side changes gets op(left, right), the
// shorter side reads as zero past its end, and a segment equal to the one
// before extends it. Adding two coverage tracks is this, and doing it here
// avoids the segment plan, the gathered copies of both sides' values and the
// merge that the general path builds, each as large as the result.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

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

namespace detail {

// Appends (end, value) to the runs written so far, or extends the last run
// when it holds the same value; without storage it only counts. Free of
// branches on the values: the write goes to the last slot or the next one.
template <class T>
struct RunSink {
  std::int64_t* ends;
  T* values;
  std::size_t runs = 0;
  T previous{};

  void push(std::int64_t end, T value) {
    const bool same = runs > 0 && value == previous;
    const std::size_t at = runs - static_cast<std::size_t>(same);
    if (ends) {
      ends[at] = end;
      values[at] = value;
    }
    runs = at + 1;
    previous = value;
  }
};

}  // namespace detail

// The merged runs of op(left, right): their number, and their ends and
// values too when given storage for that many (run a counting pass first).
// None when op overflows on some segment.
template <class T, class Op>
std::optional<std::size_t> zip_runs(std::span<const std::int64_t> left_ends, const T* left,
                                    std::span<const std::int64_t> right_ends, const T* right, Op op,
                                    std::int64_t* out_ends, T* out_values) {
  const std::size_t nl = left_ends.size(), nr = right_ends.size();
  detail::RunSink<T> sink{out_ends, out_values};
  bool overflow = false;
  std::size_t i = 0, j = 0;
  while (i < nl && j < nr) {
    const std::int64_t a = left_ends[i], b = right_ends[j];
    T value;
    overflow |= op(left[i], right[j], &value);
    sink.push(std::min(a, b), value);
    i += a <= b;
    j += b <= a;
  }
  for (; i < nl; ++i) {
    T value;
    overflow |= op(left[i], T{}, &value);
    sink.push(left_ends[i], value);
  }
  for (; j < nr; ++j) {
    T value;
    overflow |= op(T{}, right[j], &value);
    sink.push(right_ends[j], value);
  }
  if (overflow) return std::nullopt;
  return sink.runs;
}

}  // namespace velkar
