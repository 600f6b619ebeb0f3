#include "core/validate.hpp"

namespace velkar {

Status validate_ends(std::span<const std::int64_t> ends) {
  std::int64_t previous = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    if (ends[k] <= previous) return std::unexpected(InvalidEnds{k});
    previous = ends[k];
  }
  return {};
}

Status validate_intervals(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends) {
  if (starts.size() != ends.size()) {
    return std::unexpected(LengthMismatch{"starts and ends", starts.size(), ends.size()});
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    if (starts[k] < 0 || ends[k] < starts[k]) {
      return std::unexpected(InvalidInterval{k, starts[k], ends[k]});
    }
  }
  return {};
}

}  // namespace velkar
