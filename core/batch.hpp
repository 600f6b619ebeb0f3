// Many sequences keyed by plain key ids, stored back to back: sequence i
// owns runs offsets[i] .. offsets[i+1]-1, and its run ends start again from
// its own position 0.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rle.hpp"
#include "core/vector.hpp"

namespace velkar {

template <class K, class T>
struct RleBatch {
  Vector<K> keys;
  Indices offsets{0};
  Ends ends;
  Vector<T> values;

  // Flattens one sequence per key, in order; nothing is checked.
  static RleBatch from_rles_unchecked(Vector<K> keys, std::vector<Rle<T>> rles) {
    RleBatch out;
    out.keys = std::move(keys);
    std::size_t runs = 0;
    for (const auto& rle : rles) runs += rle.num_runs();
    out.offsets.reserve(rles.size() + 1);
    out.ends.reserve(runs);
    out.values.reserve(runs);
    for (auto& rle : rles) {
      auto [ends, values] = std::move(rle).into_parts();
      out.ends.insert(out.ends.end(), ends.begin(), ends.end());
      out.values.insert(out.values.end(), std::make_move_iterator(values.begin()),
                        std::make_move_iterator(values.end()));
      out.offsets.push_back(out.ends.size());
    }
    return out;
  }
};

}  // namespace velkar
