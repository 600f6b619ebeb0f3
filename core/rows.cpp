#include "core/rows.hpp"

#include <limits>
#include <numeric>
#include <unordered_map>

#include "core/sort.hpp"

namespace velkar {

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

std::pair<Indices, std::vector<Indices>> group_by_key(std::span<const std::uint64_t> keys) {
  constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();
  std::pair<Indices, std::vector<Indices>> out;
  auto& [distinct, groups] = out;
  // Each row's group number. Key ids that are small (the columnar engine
  // numbers keys 0, 1, 2, ...) index a table directly; others go through a
  // hash map.
  std::vector<std::size_t> group(keys.size());
  std::uint64_t largest = 0;
  for (const std::uint64_t key : keys) largest = std::max(largest, key);
  auto assign = [&](std::size_t row, std::size_t& slot) {
    if (slot == kUnseen) {
      slot = distinct.size();
      distinct.push_back(keys[row]);
    }
    group[row] = slot;
  };
  if (largest < 2 * keys.size() + 1024) {
    std::vector<std::size_t> slot_of(largest + 1, kUnseen);
    for (std::size_t row = 0; row < keys.size(); ++row) assign(row, slot_of[keys[row]]);
  } else {
    std::unordered_map<std::uint64_t, std::size_t> slot_of;
    for (std::size_t row = 0; row < keys.size(); ++row) assign(row, slot_of.try_emplace(keys[row], kUnseen).first->second);
  }
  // Exact sizes first, so each group's rows are one allocation.
  std::vector<std::size_t> sizes(distinct.size(), 0);
  for (const std::size_t g : group) ++sizes[g];
  groups.resize(distinct.size());
  for (std::size_t g = 0; g < groups.size(); ++g) groups[g].reserve(sizes[g]);
  for (std::size_t row = 0; row < keys.size(); ++row) groups[group[row]].push_back(row);
  return out;
}

}  // namespace velkar
