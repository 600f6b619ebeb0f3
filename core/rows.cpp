#include "core/rows.hpp"

#include <limits>
#include <numeric>
#include <unordered_map>

#include "core/sort.hpp"

namespace velkar {

constexpr std::size_t kUnseenSlot = std::numeric_limits<std::size_t>::max();

namespace {

template <class Rows>
std::pair<Vector<Bound>, Vector<Bound>> sorted_bounds_of(std::span<const std::int64_t> starts,
                                                         std::span<const std::int64_t> ends, const Rows& rows) {
  std::pair<Vector<Bound>, Vector<Bound>> out;
  auto& [by_start, by_end] = out;
  by_start.reserve(rows.size());
  by_end.reserve(rows.size());
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const std::uint64_t r = rows[l];
    if (starts[r] < ends[r]) {
      by_start.push_back({starts[r], l});
      by_end.push_back({ends[r], l});
    }
  }
  auto position = [](const Bound& b) { return b.position; };
  const int bits = key_bits(by_end, position);  // ends bound the starts
  radix_sort(by_start, position, bits);
  radix_sort(by_end, position, bits);
  return out;
}

template <class Rows>
std::pair<Indices, Indices> sorted_locals_of(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                             const Rows& rows) {
  const auto [by_start, by_end] = sorted_bounds_of(starts, ends, rows);
  std::pair<Indices, Indices> out{Indices(by_start.size()), Indices(by_end.size())};
  for (std::size_t i = 0; i < by_start.size(); ++i) {
    out.first[i] = by_start[i].local;
    out.second[i] = by_end[i].local;
  }
  return out;
}

}  // namespace

Indices all(std::size_t n) {
  Indices rows(n);
  std::iota(rows.begin(), rows.end(), std::uint64_t{0});
  return rows;
}

std::pair<Indices, Indices> sorted_locals(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                          const RowList& rows) {
  return sorted_locals_of(starts, ends, rows);
}

std::pair<Indices, Indices> sorted_locals(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                          const AllRows& rows) {
  return sorted_locals_of(starts, ends, rows);
}

namespace {

// Groups rows whose keys map to slots through `slot_of(key)` (a reference
// to that key's group number, kUnseen until the key first appears): one
// pass numbers the groups and counts their rows, a second fills each
// group's exactly sized list.
template <class SlotOf>
std::pair<Indices, std::vector<Indices>> group_by_slots(std::span<const std::uint64_t> keys, SlotOf&& slot_of) {
  std::pair<Indices, std::vector<Indices>> out;
  auto& [distinct, groups] = out;
  std::vector<std::size_t> sizes;
  for (const std::uint64_t key : keys) {
    std::size_t& slot = slot_of(key);
    if (slot == kUnseenSlot) {
      slot = distinct.size();
      distinct.push_back(key);
      sizes.push_back(0);
    }
    ++sizes[slot];
  }
  groups.resize(distinct.size());
  for (std::size_t g = 0; g < groups.size(); ++g) groups[g].reserve(sizes[g]);
  for (std::size_t row = 0; row < keys.size(); ++row) groups[slot_of(keys[row])].push_back(row);
  return out;
}

}  // namespace

std::pair<Indices, std::vector<Indices>> group_by_key(std::span<const std::uint64_t> keys) {
  std::uint64_t largest = 0;
  for (const std::uint64_t key : keys) largest = std::max(largest, key);
  // Key ids that are small (the columnar engine numbers keys 0, 1, 2, ...)
  // index a table directly; others go through a hash map.
  if (largest < 2 * keys.size() + 1024) {
    std::vector<std::size_t> slot_of(largest + 1, kUnseenSlot);
    return group_by_slots(keys, [&](std::uint64_t key) -> std::size_t& { return slot_of[key]; });
  }
  std::unordered_map<std::uint64_t, std::size_t> slot_of;
  return group_by_slots(keys, [&](std::uint64_t key) -> std::size_t& {
    return slot_of.try_emplace(key, kUnseenSlot).first->second;
  });
}

}  // namespace velkar
