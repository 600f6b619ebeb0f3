// The aggregations users name, shared by coverage (sum, count, max, min),
// slice aggregation and whole-sequence reductions (all of them).
#pragma once

#include <cstdint>
#include <string_view>

namespace velkar_arrow {

enum class Agg { Sum, Count, Mean, Var, Std, Min, Max, Median, Quantile };

// The aggregation's name as users write it.
inline std::string_view aggregation_name(Agg kind) {
  switch (kind) {
    case Agg::Sum: return "sum";
    case Agg::Count: return "count";
    case Agg::Mean: return "mean";
    case Agg::Var: return "var";
    case Agg::Std: return "std";
    case Agg::Min: return "min";
    case Agg::Max: return "max";
    case Agg::Median: return "median";
    case Agg::Quantile: return "quantile";
  }
  return "";
}

struct Aggregation {
  Agg kind = Agg::Mean;
  std::int64_t ddof = 1;  // used by Var and Std only
  double q = 0.5;         // used by Quantile only (Median is q = 0.5), in [0, 1]
};

}  // namespace velkar_arrow
