// Sorting positions in linear time: LSD radix sorts over only the bits the
// largest key uses, so sorting millions of positions is a few memory passes
// rather than n log n comparisons.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "core/parallel.hpp"
#include "core/vector.hpp"

namespace velkar {

namespace radix {

inline constexpr int kDigitBits = 13;  // 8192 buckets: two passes cover 26-bit positions
inline constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
// Items per parallel part of a pass: large parts keep the per-part
// histograms cheap next to the scatter.
inline constexpr std::size_t kPartItems = std::size_t{1} << 18;

// One counting pass: scatters `from` into `to` by the digit at `shift` of
// key(x), keeping equal digits in their order. Large inputs are cut into
// parts: each part counts its digits, the counts become per-part write
// positions in part order (which keeps the pass stable), and the parts
// scatter in parallel.
template <class Item, class Key>
void pass(const Vector<Item>& from, Vector<Item>& to, int shift, Key key) {
  const std::size_t n = from.size();
  const std::size_t parts = std::max<std::size_t>(1, n / kPartItems);
  std::vector<std::array<std::size_t, kBuckets>> offsets(parts);
  auto part_range = [&](std::size_t part) { return std::pair{n * part / parts, n * (part + 1) / parts}; };
  auto digit = [&](const Item& item) { return (static_cast<std::uint64_t>(key(item)) >> shift) & (kBuckets - 1); };
  parallel_for(parts, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      auto& count = offsets[part];
      count.fill(0);
      const auto [first, last] = part_range(part);
      for (std::size_t i = first; i < last; ++i) ++count[digit(from[i])];
    }
    return true;
  });
  std::size_t total = 0;
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
    for (std::size_t part = 0; part < parts; ++part) {
      const std::size_t count = offsets[part][bucket];
      offsets[part][bucket] = total;
      total += count;
    }
  }
  parallel_for(parts, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      auto& position = offsets[part];
      const auto [first, last] = part_range(part);
      for (std::size_t i = first; i < last; ++i) to[position[digit(from[i])]++] = from[i];
    }
    return true;
  });
}

}  // namespace radix

// Sorts `items` stably by key(item), a non-negative integer below
// 2^key_bits; `key_shift` skips low bits that are not part of the key.
template <class Item, class Key>
void radix_sort(Vector<Item>& items, Key key, int key_bits, int key_shift = 0) {
  if (items.size() < 2) return;
  if (items.size() < 256) {
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return key(a) < key(b); });
    return;
  }
  Vector<Item> scratch(items.size());
  for (int shift = 0; shift < key_bits; shift += radix::kDigitBits) {
    radix::pass(items, scratch, shift + key_shift, key);
    items.swap(scratch);
  }
}

// The number of bits the largest of `keys` needs.
template <class Item, class Key>
int key_bits(const Vector<Item>& items, Key key) {
  std::uint64_t largest = 0;
  for (const Item& item : items) largest = std::max(largest, static_cast<std::uint64_t>(key(item)));
  return std::bit_width(largest);
}

// The stable permutation that sorts `keys` ascending: keys[order[0]] <=
// keys[order[1]] <= ... Keys must be non-negative (positions, bounds).
Indices sorted_order(std::span<const std::int64_t> keys);

}  // namespace velkar
