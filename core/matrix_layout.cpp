#include "core/matrix_layout.hpp"

#include <algorithm>

namespace velkar {

std::int64_t MatrixLayout::bins() const {
  const std::int64_t flanks = (upstream + downstream) / bin_size;
  if (mode == MatrixMode::ReferencePoint) return flanks;
  return flanks + (unscaled_5prime + unscaled_3prime) / bin_size + body_bins;
}

std::int64_t MatrixLayout::reach() const { return std::max(upstream, downstream); }

namespace {

// Cuts [start, start + length) into `bins` bins: bin i begins at
// start + floor(i * length / bins), as numpy's integer linspace partitions a
// region. With length = whole * bins + part, that is i * whole plus
// floor(i * part / bins), whose remainder is carried from one bound to the
// next: no division per bin (a 128-bit one costs more than the bin's
// aggregation) and no product that could overflow.
void scaled_bins(std::int64_t start, std::int64_t length, std::int64_t bins, bool widen, BinBounds* out) {
  const std::int64_t whole = length / bins, part = length % bins;
  std::int64_t begin = start, carried = 0;
  for (std::int64_t i = 0; i < bins; ++i) {
    std::int64_t next = begin + whole;
    carried += part;
    if (carried >= bins) {
      carried -= bins;
      ++next;
    }
    out[i] = {begin, widen ? std::max(next, begin + 1) : next};
    begin = next;
  }
}

// Cuts [start, start + count * width) into `count` bins of `width`.
void fixed_bins(std::int64_t start, std::int64_t width, std::int64_t count, BinBounds* out) {
  for (std::int64_t i = 0; i < count; ++i) out[i] = {start + i * width, start + (i + 1) * width};
}

}  // namespace

bool region_bins(const MatrixLayout& layout, std::int64_t start, std::int64_t end, bool minus,
                 std::span<BinBounds> out) {
  const std::int64_t w = layout.bin_size;
  // Left and right in genomic order: on the minus strand, upstream lies
  // right of the region and its 5' end is the region's end.
  const std::int64_t left = minus ? layout.downstream : layout.upstream;
  const std::int64_t right = minus ? layout.upstream : layout.downstream;
  BinBounds* at = out.data();
  if (layout.mode == MatrixMode::ReferencePoint) {
    std::int64_t point = start + (end - start) / 2;
    if (layout.anchor == Anchor::FivePrime) point = minus ? end : start;
    if (layout.anchor == Anchor::ThreePrime) point = minus ? start : end;
    fixed_bins(point - left, w, left / w, at);
    fixed_bins(point, w, right / w, at + left / w);
    return true;
  }
  const std::int64_t unscaled_left = minus ? layout.unscaled_3prime : layout.unscaled_5prime;
  const std::int64_t unscaled_right = minus ? layout.unscaled_5prime : layout.unscaled_3prime;
  const std::int64_t body = end - start - unscaled_left - unscaled_right;
  if (layout.skip_short_bodies && body < w) return false;
  fixed_bins(start - left, w, left / w, at);
  at += left / w;
  fixed_bins(start, w, unscaled_left / w, at);
  at += unscaled_left / w;
  // A body shorter than the unscaled parts is empty: its bins read nothing
  // (or one position each when widened).
  scaled_bins(start + unscaled_left, std::max<std::int64_t>(body, 0), layout.body_bins, layout.widen_empty_bins, at);
  at += layout.body_bins;
  fixed_bins(end - unscaled_right, w, unscaled_right / w, at);
  at += unscaled_right / w;
  fixed_bins(end, w, right / w, at);
  return true;
}

}  // namespace velkar
