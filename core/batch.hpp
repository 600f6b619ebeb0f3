// Many sequences keyed by plain key ids, stored back to back: sequence i
// owns runs offsets[i] .. offsets[i+1]-1, and its run ends start again from
// its own position 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "core/parallel.hpp"
#include "core/rle.hpp"
#include "core/vector.hpp"

namespace velkar {

template <class K, class T>
struct RleBatch {
  Vector<K> keys;
  Indices offsets{0};
  Ends ends;
  Vector<T> values;

  // Flattens one sequence per key, in order; nothing is checked. Keys copy
  // into their own slots in parallel: the copy is a sizeable part of a keyed
  // sweep.
  static RleBatch from_rles_unchecked(Vector<K> keys, std::vector<Rle<T>> rles) {
    RleBatch out;
    out.keys = std::move(keys);
    if (rles.size() == 1) {
      out.offsets.push_back(rles.front().num_runs());
      std::tie(out.ends, out.values) = std::move(rles.front()).into_parts();
      return out;
    }
    out.offsets.resize(rles.size() + 1);
    for (std::size_t i = 0; i < rles.size(); ++i) out.offsets[i + 1] = out.offsets[i] + rles[i].num_runs();
    out.ends.resize(out.offsets.back());
    out.values.resize(out.offsets.back());
    parallel_for(rles.size(), 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        auto [ends, values] = std::move(rles[i]).into_parts();
        std::copy(ends.begin(), ends.end(), out.ends.begin() + static_cast<std::ptrdiff_t>(out.offsets[i]));
        std::move(values.begin(), values.end(), out.values.begin() + static_cast<std::ptrdiff_t>(out.offsets[i]));
      }
      return true;
    });
    return out;
  }
};

}  // namespace velkar
