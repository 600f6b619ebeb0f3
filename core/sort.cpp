#include "core/sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <vector>

#include "core/parallel.hpp"

namespace velkar {

namespace {

constexpr int kDigitBits = 13;  // 8192 buckets: two passes cover 26-bit positions
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr std::size_t kSmall = 256;

// Items per parallel part of a pass: large parts keep the per-part
// histograms cheap next to the scatter.
constexpr std::size_t kPartItems = 1 << 18;

// One counting pass of an LSD radix sort: scatters `from` into `to` by the
// digit at `shift` of key(x), keeping equal digits in their order. Large
// inputs are cut into parts: each part counts its digits, the counts are
// turned into per-part write positions in part order (which keeps the sort
// stable), and the parts scatter in parallel.
template <class Item, class Key>
void radix_pass(const Vector<Item>& from, Vector<Item>& to, int shift, Key key) {
  const std::size_t n = from.size();
  const std::size_t parts = std::max<std::size_t>(1, n / kPartItems);
  std::vector<std::array<std::size_t, kBuckets>> offsets(parts);
  auto part_range = [&](std::size_t part) { return std::pair{n * part / parts, n * (part + 1) / parts}; };
  auto digit = [&](const Item& item) { return (key(item) >> shift) & (kBuckets - 1); };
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

}  // namespace

Indices sorted_order(std::span<const std::int64_t> keys) {
  const std::size_t n = keys.size();
  Indices order(n);
  if (n < kSmall) {
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; });
    return order;
  }
  std::uint64_t largest = 0;
  for (const std::int64_t key : keys) largest = std::max(largest, static_cast<std::uint64_t>(key));
  const int key_bits = std::bit_width(largest);
  const int index_bits = std::bit_width(n);
  if (key_bits + index_bits <= 64) {
    // Key and index packed in one word: half the bytes to move per pass.
    Vector<std::uint64_t> packed(n), next(n);
    for (std::size_t i = 0; i < n; ++i) packed[i] = (static_cast<std::uint64_t>(keys[i]) << index_bits) | i;
    for (int shift = 0; shift < key_bits; shift += kDigitBits) {
      radix_pass(packed, next, shift + index_bits, [](std::uint64_t x) { return x; });
      packed.swap(next);
    }
    const std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;
    for (std::size_t i = 0; i < n; ++i) order[i] = packed[i] & index_mask;
    return order;
  }
  struct Item {
    std::uint64_t key;
    std::uint64_t index;
  };
  Vector<Item> items(n), next(n);
  for (std::size_t i = 0; i < n; ++i) items[i] = {static_cast<std::uint64_t>(keys[i]), i};
  for (int shift = 0; shift < key_bits; shift += kDigitBits) {
    radix_pass(items, next, shift, [](const Item& x) { return x.key; });
    items.swap(next);
  }
  for (std::size_t i = 0; i < n; ++i) order[i] = items[i].index;
  return order;
}

}  // namespace velkar
