#include "core/running.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/exact_sum.hpp"
#include "core/identity.hpp"
#include "core/parallel.hpp"
#include "core/run_appender.hpp"

namespace velkar {

Status validate_window(Window window) {
  const bool centred = window.rule == EndRule::Constant;
  if (window.k <= 0 || (centred && window.k % 2 == 0)) return std::unexpected(InvalidWindow{window.k, centred});
  return {};
}

namespace {

// Output runs, merged as they come (RunAppender), some of them null. Ends
// are given in window positions and moved by `shift`: the constant end
// rule's first k / 2 positions repeat the first window. The vectors are kept
// at their full size and filled up to the appender's count, so an append is
// a compare and two stores: a running mean writes one run per position.
template <class R>
class Output {
 public:
  explicit Output(std::int64_t shift) : shift_(shift) {}
  // The appender points into the vectors: a move keeps their storage, a copy
  // would not.
  Output(Output&&) = default;
  Output(const Output&) = delete;

  void reserve(std::size_t runs) {
    if (runs > out_.ends.size()) resize(runs);
  }

  void value(std::int64_t end, R v) {
    room_for(1);
    end += shift_;
    if (last_null_) {
      runs_.append_new(end, v);
    } else {
      runs_.append(end, v);
    }
    last_null_ = false;
  }

  std::int64_t shift() const { return shift_; }

  // Runs for the `count` positions after window position `before`, one
  // each, run t holding value(t) (t passed as a double, in order from 0):
  // written in one loop, then appended in place, which merges neighbours
  // that hold the same value.
  template <class F>
  void each_position(std::int64_t before, std::int64_t count, F&& value) {
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    room_for(n);
    const std::size_t base = runs_.runs;
    std::int64_t* ends = runs_.ends;
    R* values = runs_.values;
    const std::int64_t first = before + shift_ + 1;
    double t = 0;
    for (std::size_t i = 0; i < n; ++i, t += 1) {
      ends[base + i] = first + static_cast<std::int64_t>(i);
      values[base + i] = value(t);
    }
    // Runs up to the first that holds its neighbour's value stay where they
    // were written (a moving mean changes at every position, so this scan
    // is the common case and stores nothing); from there the appender
    // merges in place, writing at or before the position it reads. The
    // first new run cannot merge into a null one.
    std::size_t i = base;
    if (base > 0 && last_null_) ++i;
    const std::size_t stop = base + n;
    while (i < stop && (i == 0 || !identical(values[i - 1], values[i]))) ++i;
    RunAppender<R> runs{ends, values, i, values[i - 1]};
    for (; i < stop; ++i) runs.append(ends[i], values[i]);
    runs_ = runs;
    last_null_ = false;
  }

  void null(std::int64_t end) {
    end += shift_;
    if (last_null_) {
      runs_.extend_last(end);
      return;
    }
    room_for(1);
    out_.null_runs.push_back(runs_.runs);
    runs_.append_new(end, R{});
    last_null_ = true;
  }

  // The runs, the last one reaching `length`; storage sized to them when
  // a reservation was generous.
  NullableRuns<R> finish(std::int64_t length) && {
    const std::size_t size = runs_.runs;
    if (size > 0) out_.ends[size - 1] = length;
    out_.ends.resize(size);
    out_.values.resize(size);
    if (out_.ends.capacity() > 2 * size + 1024) {
      out_.ends.shrink_to_fit();
      out_.values.shrink_to_fit();
    }
    return std::move(out_);
  }

 private:
  void room_for(std::size_t more) {
    const std::size_t size = runs_.runs;
    if (size + more > out_.ends.size()) resize(std::max({std::size_t{64}, 2 * size, size + more}));
  }
  void resize(std::size_t runs) {
    out_.ends.resize(runs);
    out_.values.resize(runs);
    runs_.ends = out_.ends.data();
    runs_.values = out_.values.data();
  }

  NullableRuns<R> out_;
  RunAppender<R> runs_;
  std::int64_t shift_;
  bool last_null_ = false;
};

std::int64_t length_of(std::span<const std::int64_t> ends) { return ends.empty() ? 0 : ends.back(); }

// Walks the windows [j, j + k) for j = first .. last - 1 (last <= n - k + 1).
// A stretch is a longest range of j over which the window keeps its first
// run L and last run R: from one output to the next, position j leaves from
// L and position j + k enters into R. The statistic hears of runs entering
// the window (with the positions they cover), of runs losing or gaining
// positions, and of runs leaving; emit(j, s, L, R) writes the outputs
// j .. j + s - 1 of a stretch and leaves the statistic at output j + s - 1,
// so each stretch costs the statistic one call, whatever its length.
template <class Stat>
void slide(std::span<const std::int64_t> e, std::int64_t k, Stat& stat, std::int64_t first, std::int64_t last) {
  if (first >= last) return;
  auto start_of = [&](std::size_t i) { return i == 0 ? std::int64_t{0} : e[i - 1]; };
  std::size_t left = static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), first) - e.begin());
  std::size_t right = left;
  for (; e[right] < first + k; ++right) stat.enter(right, e[right] - std::max(start_of(right), first));
  stat.enter(right, first + k - std::max(start_of(right), first));
  std::int64_t j = first;
  for (;;) {
    const std::int64_t s = std::min({e[left] - j, e[right] - (j + k - 1), last - j});
    stat.emit(j, s, left, right);
    j += s;
    if (j == last) return;
    // At least one edge crosses a boundary on this step.
    if (j == e[left]) {
      stat.leave(left, 1);
      ++left;
    } else {
      stat.change(left, -1);
    }
    if (j + k - 1 == e[right]) {
      ++right;
      stat.enter(right, 1);
    } else {
      stat.change(right, 1);
    }
  }
}

// The number of full windows, n - k + 1 (none when n < k).
std::int64_t window_count(std::span<const std::int64_t> e, std::int64_t k) {
  return std::max<std::int64_t>(0, length_of(e) - k + 1);
}

template <class Stat>
void slide(std::span<const std::int64_t> e, std::int64_t k, Stat& stat) {
  slide(e, k, stat, 0, window_count(e, k));
}

// Shared by every statistic: where its outputs go and how the run values
// read.
template <class T, class R>
class Base {
 public:
  Base(const NumberRuns<T>& runs, Window window)
      : runs_(runs), out_(window.rule == EndRule::Constant ? window.k / 2 : 0) {}

  void reserve(std::size_t runs) { out_.reserve(runs); }

  // A piece of the windows, its last run ending at output `last` (in window
  // positions).
  NullableRuns<R> finish_piece(std::int64_t last) && { return std::move(out_).finish(last + out_.shift()); }

  NullableRuns<R> finish(Window window) && {
    const std::int64_t n = length_of(runs_.ends);
    if (window.rule == EndRule::Constant && n > 0 && n < window.k) out_.null(n);
    const std::int64_t length = window.rule == EndRule::Constant ? n : std::max<std::int64_t>(0, n - window.k + 1);
    return std::move(out_).finish(length);
  }

 protected:
  // A value that counts: not null, and for floats not NaN.
  bool counts(std::size_t i) const { return runs_.valid(i) && !is_nan(runs_.values[i]); }
  static bool is_nan(T v) {
    if constexpr (std::is_floating_point_v<T>) {
      return std::isnan(v);
    } else {
      return false;
    }
  }

  const NumberRuns<T>& runs_;
  Output<R> out_;
};

// The number of output runs of a sum or mean is at most the stretches plus
// the positions of stretches whose ends differ: reserving that avoids
// copying a long result as it grows.
template <class T>
std::size_t sum_output_bound(const NumberRuns<T>& runs, std::int64_t k) {
  struct Bound {
    const NumberRuns<T>& runs;
    std::int64_t total = 1;
    void enter(std::size_t, std::int64_t) {}
    void leave(std::size_t, std::int64_t) {}
    void change(std::size_t, std::int64_t) {}
    void emit(std::int64_t, std::int64_t s, std::size_t left, std::size_t right) {
      const bool a = runs.valid(left), b = runs.valid(right);
      const bool still = left == right || (!a && !b) || (a && b && identical(runs.values[left], runs.values[right]));
      total += still ? 1 : s;
    }
  } bound{runs};
  slide(runs.ends, k, bound);
  return static_cast<std::size_t>(bound.total);
}

// Sum and mean, from exact totals, so that a window's result depends on its
// own values alone and never on the rounding of values that have left it.
// Integer totals are 128-bit, wrapping, while every window's true total fits
// in 127 bits (k * 2^64 at most). Float totals are 128-bit integers of the
// values' smallest unit (FixedScale), correctly rounded when read; non-finite
// values are counted apart, so that a window holds an infinity only while
// one is inside it.
template <class T, class R, bool Mean>
class SumStat : public Base<T, R> {
  using Base<T, R>::runs_;
  using Base<T, R>::out_;
  static constexpr bool kFloat = std::is_floating_point_v<T>;
  using Wide = unsigned __int128;

 public:
  SumStat(const NumberRuns<T>& runs, Window window, FixedScale scale = {}) : Base<T, R>(runs, window), scale_(scale) {
    if constexpr (kFloat) {
      scaled_.resize(runs.ends.size());
      for (std::size_t i = 0; i < scaled_.size(); ++i) {
        scaled_[i] = runs.valid(i) ? static_cast<Wide>(scale_.scaled(static_cast<double>(runs.values[i]))) : 0;
      }
    }
  }

  void enter(std::size_t i, std::int64_t w) { change(i, w); }
  void leave(std::size_t i, std::int64_t w) { change(i, -w); }
  void change(std::size_t i, std::int64_t d) {
    if (!runs_.valid(i)) return;
    count_ += d;
    if constexpr (kFloat) {
      if (non_finite_.add(static_cast<double>(runs_.values[i]), d)) return;
    }
    total_ += term(i) * wide(d);
  }

  void emit(std::int64_t j, std::int64_t s, std::size_t left, std::size_t right) {
    const bool moving = left != right;
    // Per step: the count changes by `delta`, the total by `slope` (a
    // non-finite edge value adds nothing to the total).
    const std::int64_t delta = moving ? runs_.valid(right) - runs_.valid(left) : 0;
    const Wide slope = moving ? edge_term(right) - edge_term(left) : 0;
    if (count_ == 0) {
      // The first and last run always cover a position: both are null, and
      // so is every window of the stretch.
      out_.null(j + s);
    } else if (kFloat && non_finite_.any()) {
      // Non-finite values stay in the window for the whole stretch: their
      // edges keep at least one position until it ends.
      out_.value(j + s, non_finite_.value());
    } else {
      emit_exact(j, s, delta, left, right, slope);
    }
    if (moving && s > 1) {
      change(left, 1 - s);
      change(right, s - 1);
    }
  }

 private:
  template <class V>
  static Wide wide(V v) {
    if constexpr (std::is_signed_v<V>) {
      return static_cast<Wide>(static_cast<__int128>(v));
    } else {
      return static_cast<Wide>(v);
    }
  }
  // A run's value as an exact integer: itself, or for floats its multiple of
  // the scale's unit.
  Wide term(std::size_t i) const {
    if constexpr (kFloat) {
      return scaled_[i];
    } else {
      return wide(runs_.values[i]);
    }
  }
  Wide edge_term(std::size_t i) const { return runs_.valid(i) ? term(i) : 0; }

  // The value of a window whose total is `total` over `count` values.
  R result(Wide total, std::int64_t count) const {
    if constexpr (kFloat) {
      const double sum = scale_.to_double(static_cast<__int128>(total));
      return Mean ? sum / static_cast<double>(count) : sum;
    } else if constexpr (Mean) {
      const double sum =
          std::is_signed_v<T> ? static_cast<double>(static_cast<__int128>(total)) : static_cast<double>(total);
      return sum / static_cast<double>(count);
    } else {
      return static_cast<R>(total);
    }
  }

  void emit_exact(std::int64_t j, std::int64_t s, std::int64_t delta, std::size_t left, std::size_t right, Wide slope) {
    if (slope == 0 && delta == 0) {
      out_.value(j + s, result(total_, count_));
      return;
    }
    if constexpr (Mean) {
      // One edge is null, the other holds v: the mean stays put when it is
      // already v.
      if (delta != 0) {
        const std::size_t holder = delta > 0 ? right : left;
        if (total_ == term(holder) * wide(count_)) {
          out_.value(j + s, result(term(holder), 1));
          return;
        }
      }
    } else if (slope == 0) {
      out_.value(j + s, result(total_, count_));
      return;
    }
    // One run per position, written in one loop and merged after.
    out_.each_position(j, s, [this, total = total_, count = count_, slope, delta](double) mutable {
      const R value = result(total, count);
      total += slope;
      count += delta;
      return value;
    });
  }

  FixedScale scale_;
  Vector<Wide> scaled_;
  std::int64_t count_ = 0;
  Wide total_ = 0;
  NonFiniteCounts non_finite_;
};

// Float sum and mean of values too far apart in magnitude for FixedScale
// (1e300 beside 0.001): the same walk over an ExactSum, which costs a few
// hundred nanoseconds for each output that moves, so it is kept for them.
template <class T, bool Mean>
class ExactSumStat : public Base<T, double> {
  using Base<T, double>::runs_;
  using Base<T, double>::out_;

 public:
  using Base<T, double>::Base;

  void enter(std::size_t i, std::int64_t w) { change(i, w); }
  void leave(std::size_t i, std::int64_t w) { change(i, -w); }
  void change(std::size_t i, std::int64_t d) {
    if (!runs_.valid(i)) return;
    count_ += d;
    const auto v = static_cast<double>(runs_.values[i]);
    if (!non_finite_.add(v, d)) total_.add(v, d);
  }

  void emit(std::int64_t j, std::int64_t s, std::size_t left, std::size_t right) {
    const bool moving = left != right;
    const std::int64_t delta = moving ? runs_.valid(right) - runs_.valid(left) : 0;
    const double to = moving ? edge_value(right) : 0, from = moving ? edge_value(left) : 0;
    if (count_ == 0) {
      out_.null(j + s);
    } else if (non_finite_.any()) {
      out_.value(j + s, non_finite_.value());
    } else if (delta == 0 && to == from) {
      out_.value(j + s, result(total_.value(), count_));
    } else {
      for (std::int64_t t = 0; t < s; ++t) {
        ExactSum total = total_;
        total.add(to, t);
        total.add(from, -t);
        out_.value(j + t + 1, result(total.value(), count_ + t * delta));
      }
    }
    if (moving && s > 1) {
      change(left, 1 - s);
      change(right, s - 1);
    }
  }

 private:
  double edge_value(std::size_t i) const {
    const auto v = static_cast<double>(runs_.values[i]);
    return runs_.valid(i) && std::isfinite(v) ? v : 0.0;
  }
  static double result(double sum, std::int64_t count) { return Mean ? sum / static_cast<double>(count) : sum; }

  ExactSum total_;
  std::int64_t count_ = 0;
  NonFiniteCounts non_finite_;
};

// The scale of a float sequence's windows of k positions.
template <class T>
FixedScale window_scale(const NumberRuns<T>& runs, std::int64_t k) {
  FixedScaleFinder finder;
  for (std::size_t i = 0; i < runs.ends.size(); ++i) {
    if (runs.valid(i)) finder.see(static_cast<double>(runs.values[i]));
  }
  return finder.scale(static_cast<std::uint64_t>(k));
}

// The greatest (or smallest) value by a monotonic queue of runs: the runs
// of the window that no later run beats, in order, so the front is the
// answer. Each run is pushed and popped once.
template <class T, bool Maximum>
class ExtremeStat : public Base<T, T> {
  using Base<T, T>::runs_;
  using Base<T, T>::out_;

 public:
  using Base<T, T>::Base;

  void enter(std::size_t i, std::int64_t) {
    if (!this->counts(i)) return;
    const T v = runs_.values[i];
    while (tail_ > head_ && !beats(runs_.values[queue_[tail_ - 1]], v)) --tail_;
    queue_[tail_++] = i;
  }
  void leave(std::size_t i, std::int64_t) {
    if (tail_ > head_ && queue_[head_] == i) ++head_;
  }
  void change(std::size_t, std::int64_t) {}

  void emit(std::int64_t j, std::int64_t s, std::size_t, std::size_t) {
    if (tail_ == head_) {
      out_.null(j + s);
    } else {
      out_.value(j + s, runs_.values[queue_[head_]]);
    }
  }

 private:
  static bool beats(T a, T b) { return Maximum ? a > b : a < b; }

  // The queue is queue_[head_ .. tail_): popped from the front by moving
  // head_, since every run enters once and the storage never exceeds the runs.
  Vector<std::size_t> queue_ = Vector<std::size_t>(runs_.ends.size());
  std::size_t head_ = 0, tail_ = 0;
};

// Weights per value rank with prefix sums and selection by cumulative
// weight, both O(log d) for d distinct values.
class Fenwick {
 public:
  explicit Fenwick(std::size_t size) : tree_(size + 1, 0), weight_(size, 0) {
    top_ = size == 0 ? 0 : std::bit_floor(size);
  }

  void add(std::size_t rank, std::int64_t d) {
    weight_[rank] += d;
    for (std::size_t x = rank + 1; x < tree_.size(); x += x & (0 - x)) tree_[x] += d;
  }
  std::int64_t weight(std::size_t rank) const { return weight_[rank]; }

  // The rank holding the weight unit `target` (0-based, below the total),
  // and the weight of the ranks before it.
  std::pair<std::size_t, std::int64_t> select(std::int64_t target) const {
    std::size_t position = 0;
    std::int64_t below = 0;
    for (std::size_t step = top_; step > 0; step >>= 1) {
      const std::size_t next = position + step;
      if (next < tree_.size() && below + tree_[next] <= target) {
        position = next;
        below += tree_[next];
      }
    }
    return {position, below};
  }

 private:
  std::vector<std::int64_t> tree_;
  std::vector<std::int64_t> weight_;
  std::size_t top_ = 0;
};

// The run values that count (not null, not NaN) ranked: each run's rank
// among the distinct values, and those values in increasing order.
template <class T>
struct Ranks {
  std::vector<std::size_t> rank;
  std::vector<T> distinct;
};

template <class T>
Ranks<T> rank_values(const NumberRuns<T>& runs) {
  const std::size_t r = runs.ends.size();
  std::vector<std::size_t> order;
  order.reserve(r);
  for (std::size_t i = 0; i < r; ++i) {
    if (runs.valid(i) && !(std::is_floating_point_v<T> && std::isnan(static_cast<double>(runs.values[i])))) {
      order.push_back(i);
    }
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs.values[a] < runs.values[b]; });
  Ranks<T> ranks;
  ranks.rank.assign(r, 0);
  for (const std::size_t i : order) {
    if (ranks.distinct.empty() || ranks.distinct.back() < runs.values[i]) ranks.distinct.push_back(runs.values[i]);
    ranks.rank[i] = ranks.distinct.size() - 1;
  }
  return ranks;
}

// The median by a Fenwick tree over the ranks of the run values, weighted
// by the positions each covers. Within a stretch the weights move linearly
// (one unit from L's rank to R's per step), so the step at which either
// middle order statistic leaves its rank is solved for directly: one
// O(log r) round per output run, never one per position.
template <class T>
class MedianStat : public Base<T, double> {
  using Base<T, double>::runs_;
  using Base<T, double>::out_;

 public:
  MedianStat(const NumberRuns<T>& runs, Window window, const Ranks<T>& ranks)
      : Base<T, double>(runs, window), ranks_(ranks), tree_(ranks.distinct.size()) {}

  void enter(std::size_t i, std::int64_t w) { change(i, w); }
  void leave(std::size_t i, std::int64_t w) { change(i, -w); }
  void change(std::size_t i, std::int64_t d) {
    if (!runs_.valid(i)) return;
    if (this->is_nan(runs_.values[i])) {
      nan_ += d;
      return;
    }
    tree_.add(ranks_.rank[i], d);
    count_ += d;
  }

  void emit(std::int64_t j, std::int64_t s, std::size_t left, std::size_t right) {
    const bool moving = left != right;
    const bool from = moving && this->counts(left), to = moving && this->counts(right);
    const std::int64_t delta = std::int64_t{to} - std::int64_t{from};
    std::int64_t t = 0;  // steps applied
    while (t < s) {
      std::int64_t d = s - t;  // outputs sharing this value
      if (nan_ > 0) {
        // A NaN run stays in the window to the end of the stretch.
        out_.value(j + s, std::numeric_limits<double>::quiet_NaN());
      } else if (count_ == 0) {
        // The first and last run hold no value, so no window of the
        // stretch does.
        out_.null(j + s);
      } else {
        const auto [value, stable] = median(from ? ranks_.rank[left] : 0, from, to ? ranks_.rank[right] : 0, to, delta);
        d = std::min(d, stable);
        out_.value(j + t + d, value);
      }
      const std::int64_t steps = std::min(d, s - 1 - t);
      if (steps > 0) move(left, right, steps);
      t += d;
    }
  }

 private:
  void move(std::size_t left, std::size_t right, std::int64_t steps) {
    change(left, -steps);
    change(right, steps);
  }

  // The current median and for how many steps (from now) it holds. The
  // middle order statistics are floor((c - 1) / 2) and floor(c / 2) of the
  // c counted positions; c changes by delta per step, while one weight unit
  // per step leaves rank `from_rank` (if `from`) and reaches `to_rank` (if
  // `to`). An order statistic o stays in rank x while
  //   2 * below(x) <= z  and  z <= 2 * (below(x) + weight(x)) - 1,
  // z = c - 1 (lower) or c (upper); every term is linear in the steps.
  std::pair<double, std::int64_t> median(std::size_t from_rank, bool from, std::size_t to_rank, bool to,
                                         std::int64_t delta) const {
    std::int64_t stable = std::numeric_limits<std::int64_t>::max();
    auto order_statistic = [&](std::int64_t z) {
      const auto [x, below] = tree_.select(z / 2);
      const __int128 through = static_cast<__int128>(below) + tree_.weight(x);
      // How the weight before x and through x moves per step.
      const int before_slope = (to && to_rank < x) - (from && from_rank < x);
      const int through_slope = (to && to_rank <= x) - (from && from_rank <= x);
      limit(2 * static_cast<__int128>(below) - z, 2 * before_slope - delta, stable);
      limit(z + 1 - 2 * through, delta - 2 * through_slope, stable);
      return x;
    };
    const std::size_t lower = order_statistic(count_ - 1);
    const std::size_t upper = order_statistic(count_);
    const auto below = static_cast<double>(ranks_.distinct[lower]);
    if (lower == upper) return {below, stable};
    const auto above = static_cast<double>(ranks_.distinct[upper]);
    // np.median's mean of the two: the median of 0 and inf is inf.
    return {(below + above) / 2, stable};
  }

  // p + q * steps <= 0 holds now (p <= 0); lowers `stable` to the first
  // step count at which it fails.
  static void limit(__int128 p, __int128 q, std::int64_t& stable) {
    if (q <= 0) return;
    const __int128 fails = -p / q + 1;
    if (fails < stable) stable = static_cast<std::int64_t>(fails);
  }

  const Ranks<T>& ranks_;
  Fenwick tree_;
  std::int64_t count_ = 0, nan_ = 0;
};

// Max, min and median have few output runs, so a long sequence is cut into
// pieces of windows that run in parallel, each building its own window at
// its first output; the pieces' runs are then joined, merging at the seams.
// Sums and means write one run per position: joining would copy them all.
inline constexpr std::size_t kRunsPerPiece = std::size_t{1} << 18;
inline constexpr std::size_t kMaxPieces = 16;

template <class R, class Make>
NullableRuns<R> in_pieces(std::span<const std::int64_t> e, Window window, Make&& make) {
  const std::int64_t m = window_count(e, window.k);
  const std::size_t pieces = std::min((e.size() + kRunsPerPiece - 1) / kRunsPerPiece, kMaxPieces);
  if (pieces < 2 || m < static_cast<std::int64_t>(pieces)) {
    auto stat = make();
    slide(e, window.k, stat);
    return std::move(stat).finish(window);
  }
  std::vector<NullableRuns<R>> parts(pieces);
  parallel_for(pieces, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      const auto bound = [&](std::size_t q) {
        return static_cast<std::int64_t>(static_cast<__int128>(m) * static_cast<__int128>(q) / pieces);
      };
      auto stat = make();
      slide(e, window.k, stat, bound(p), bound(p + 1));
      parts[p] = p + 1 == pieces ? std::move(stat).finish(window) : std::move(stat).finish_piece(bound(p + 1));
    }
    return true;
  });
  Output<R> joined(0);
  std::size_t total = 0;
  for (const auto& part : parts) total += part.ends.size();
  joined.reserve(total);
  for (const auto& part : parts) {
    std::size_t next_null = 0;
    for (std::size_t i = 0; i < part.ends.size(); ++i) {
      if (next_null < part.null_runs.size() && part.null_runs[next_null] == i) {
        ++next_null;
        joined.null(part.ends[i]);
      } else {
        joined.value(part.ends[i], part.values[i]);
      }
    }
  }
  return std::move(joined).finish(parts.back().ends.empty() ? 0 : parts.back().ends.back());
}

// Sums and means: exact integer totals, or for floats the fixed scale when
// the values fit one, else the exact wide sum.
template <class R, bool Mean, class T>
NullableRuns<R> running_total(const NumberRuns<T>& runs, Window window) {
  auto run = [&](auto& stat) {
    stat.reserve(sum_output_bound(runs, window.k));
    slide(runs.ends, window.k, stat);
    return std::move(stat).finish(window);
  };
  if constexpr (std::is_floating_point_v<T>) {
    const FixedScale scale = window_scale(runs, window.k);
    if (!scale.fits) {
      ExactSumStat<T, Mean> stat(runs, window);
      return run(stat);
    }
    SumStat<T, R, Mean> stat(runs, window, scale);
    return run(stat);
  } else {
    SumStat<T, R, Mean> stat(runs, window);
    return run(stat);
  }
}

}  // namespace

template <class T>
NullableRuns<RunningSum<T>> running_sum(const NumberRuns<T>& runs, Window window) {
  return running_total<RunningSum<T>, false>(runs, window);
}

template <class T>
NullableRuns<double> running_mean(const NumberRuns<T>& runs, Window window) {
  return running_total<double, true>(runs, window);
}

template <class T>
NullableRuns<T> running_max(const NumberRuns<T>& runs, Window window) {
  return in_pieces<T>(runs.ends, window, [&] { return ExtremeStat<T, true>(runs, window); });
}

template <class T>
NullableRuns<T> running_min(const NumberRuns<T>& runs, Window window) {
  return in_pieces<T>(runs.ends, window, [&] { return ExtremeStat<T, false>(runs, window); });
}

template <class T>
NullableRuns<double> running_median(const NumberRuns<T>& runs, Window window) {
  const Ranks<T> ranks = rank_values(runs);
  return in_pieces<double>(runs.ends, window, [&] { return MedianStat<T>(runs, window, ranks); });
}

#define VELKAR_RUNNING(T)                                                         \
  template NullableRuns<RunningSum<T>> running_sum(const NumberRuns<T>&, Window); \
  template NullableRuns<double> running_mean(const NumberRuns<T>&, Window);       \
  template NullableRuns<T> running_max(const NumberRuns<T>&, Window);             \
  template NullableRuns<T> running_min(const NumberRuns<T>&, Window);             \
  template NullableRuns<double> running_median(const NumberRuns<T>&, Window);

VELKAR_RUNNING(std::int8_t)
VELKAR_RUNNING(std::int16_t)
VELKAR_RUNNING(std::int32_t)
VELKAR_RUNNING(std::int64_t)
VELKAR_RUNNING(std::uint8_t)
VELKAR_RUNNING(std::uint16_t)
VELKAR_RUNNING(std::uint32_t)
VELKAR_RUNNING(std::uint64_t)
VELKAR_RUNNING(float)
VELKAR_RUNNING(double)

#undef VELKAR_RUNNING

}  // namespace velkar
