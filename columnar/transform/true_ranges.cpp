/*
 * Finds the maximal true ranges of a Boolean sequence by converting each run's value to a 0/1
 * flag, building a core run sequence from those flags and the same ends, and asking it for the
 * ranges where the flag is set.
 */
#include "columnar/transform/transform.hpp"
#include "core/transform.hpp"

namespace velkar_arrow {

Result<std::pair<velkar::Ends, velkar::Ends>> true_ranges(const ArrowRle& rle) {
  if (rle.values()->type_id() != arrow::Type::BOOL) return std::unexpected(Error(UnsupportedType{rle.data_type()}));
  const auto& flags = static_cast<const arrow::BooleanArray&>(*rle.values());
  // A null counts as false.
  velkar::Vector<std::uint8_t> truth(rle.num_runs());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    const auto k = static_cast<std::int64_t>(i);
    // A null reads as 0, so it ends a true range like false.
    truth[i] = flags.IsValid(k) && flags.Value(k);
  }
  VKA_TRY(auto core,
          velkar::Rle<std::uint8_t>::new_(velkar::Ends(rle.ends().begin(), rle.ends().end()), std::move(truth)));
  return velkar::ranges_where(core, [](std::uint8_t t) { return t != 0; });
}

}  // namespace velkar_arrow
