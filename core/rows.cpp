#include "core/rows.hpp"

#include <numeric>
#include <unordered_map>

#include "core/sort.hpp"

namespace velkar {

namespace {

template <class Rows>
std::pair<Indices, Indices> sorted_locals_of(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                             const Rows& rows) {
  // Sort (bound, local) pairs of the live intervals by bound, then keep the
  // locals: one linear-time sort per list.
  struct Entry {
    std::int64_t bound;
    std::uint64_t local;
  };
  Vector<Entry> by_start, by_end;
  by_start.reserve(rows.size());
  by_end.reserve(rows.size());
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const std::uint64_t r = rows[l];
    if (starts[r] < ends[r]) {
      by_start.push_back({starts[r], l});
      by_end.push_back({ends[r], l});
    }
  }
  auto bound = [](const Entry& e) { return e.bound; };
  radix_sort(by_start, bound, key_bits(by_start, bound));
  radix_sort(by_end, bound, key_bits(by_end, bound));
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
  std::pair<Indices, std::vector<Indices>> out;
  auto& [distinct, groups] = out;
  std::unordered_map<std::uint64_t, std::size_t> group_of;
  for (std::size_t row = 0; row < keys.size(); ++row) {
    auto [it, added] = group_of.try_emplace(keys[row], groups.size());
    if (added) {
      distinct.push_back(keys[row]);
      groups.emplace_back();
    }
    groups[it->second].push_back(row);
  }
  return out;
}

}  // namespace velkar
