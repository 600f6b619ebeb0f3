#include "columnar/batch/batch.hpp"
#include "columnar/slices/slice_locator.hpp"
#include "columnar/slices/slice_walk.hpp"
#include "columnar/slices/slices.hpp"

namespace velkar_arrow {

namespace {

// Slice k reads the runs of the key at positions[k], in place.
class KeyedSequences {
 public:
  KeyedSequences(const ArrowRleBatch& batch, const std::vector<std::optional<std::uint64_t>>& positions,
                 std::span<const std::uint64_t> offsets)
      : batch_(batch), positions_(positions), offsets_(offsets) {}

  std::optional<Located> operator()(std::size_t k) const {
    if (!positions_[k]) return Located{};
    const std::size_t p = *positions_[k];
    return Located{batch_.ends_of(p), static_cast<std::int64_t>(offsets_[p]), nullptr};
  }

  AllRuns all_runs() const { return {batch_.ends(), offsets_}; }

  // The sequence slice k reads, as a number: its key's position, or the
  // number of keys for a key the batch lacks.
  std::uint64_t sequence_of(std::size_t k) const { return positions_[k].value_or(sequences() - 1); }
  std::uint64_t sequences() const { return offsets_.size(); }
  void prefetch(std::size_t k) const { __builtin_prefetch(&positions_[k]); }

 private:
  const ArrowRleBatch& batch_;
  const std::vector<std::optional<std::uint64_t>>& positions_;
  std::span<const std::uint64_t> offsets_;
};

}  // namespace

Result<ArrayPtr> slice_agg(const ArrowRleBatch& batch, const arrow::RecordBatch& keys,
                           std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, Aggregation agg) {
  if (static_cast<std::size_t>(keys.num_rows()) != starts.size()) {
    return std::unexpected(
        Error(velkar::LengthMismatch{"keys and starts", static_cast<std::uint64_t>(keys.num_rows()), starts.size()}));
  }
  VKA_TRY(auto found, batch.positions(keys));
  return aggregate(KeyedSequences(batch, found, batch.offsets()), batch.values(), starts, ends, agg);
}

}  // namespace velkar_arrow
