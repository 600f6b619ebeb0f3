#include <arrow/array.h>
#include <arrow/memory_pool.h>
#include <arrow/type.h>

#include "columnar/coverage/coverage.hpp"
#include "columnar/keys/text_groups.hpp"
#include "columnar/types/number_dispatch.hpp"
#include "columnar/values/buffers.hpp"
#include "columnar/values/take.hpp"
#include "core/coverage.hpp"
#include "core/parallel.hpp"
#include "core/refit.hpp"
#include "core/rows.hpp"

namespace velkar_arrow {

namespace {

// The core keyed result as a batch keyed by the rows of `key_table`.
template <class T>
ArrowRleBatch with_key_table(BatchPtr key_table, velkar::RleBatch<std::uint64_t, T> batch) {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  const auto runs = static_cast<std::int64_t>(batch.values.size());
  auto values = std::make_shared<arrow::NumericArray<ArrowType>>(runs, vector_buffer(std::move(batch.values)));
  return ArrowRleBatch::from_valid(std::move(key_table), std::move(batch.offsets), std::move(batch.ends),
                                   std::move(values));
}

// The same keyed by the first row of each key id (ids are numbered by first
// appearance, so sequence i belongs to firsts[i]).
template <class T>
Result<ArrowRleBatch> into_arrow_batch(const BatchPtr& keys, const velkar::Indices& firsts,
                                       velkar::RleBatch<std::uint64_t, T> batch) {
  VKA_TRY(BatchPtr key_table, take_key_rows(keys, firsts));
  return with_key_table(std::move(key_table), std::move(batch));
}

// Count coverage per key without values, zero-filled sum coverage with
// them; `finish` makes the result of the core batch. `keys` are the core's
// keys of the intervals (ids, or ids part by part), `numbered...` how many
// keys ids number by first appearance (a grouping's ids): owned ids are
// freed as soon as they are read.
template <class Keys, class Finish, class... Numbered>
Result<ArrowRleBatch> zero_filled(Keys&& keys, std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                  const ArrayPtr& values, Finish&& finish, Numbered... numbered) {
  if (!values) {
    VKA_TRY(auto counts, velkar::coverage_count_by_key(std::forward<Keys>(keys), starts, ends, numbered...));
    return finish(std::move(counts));
  }
  return with_number_values(values, [&]<class T>(std::span<const T> typed) -> Result<ArrowRleBatch> {
    VKA_TRY(auto sums, velkar::coverage_sum_by_key(std::forward<Keys>(keys), starts, ends, typed, numbered...));
    return finish(std::move(sums));
  });
}

}  // namespace

Result<ArrowRleBatch> coverage_by_key(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                      std::span<const std::int64_t> ends, const ArrayPtr& values) {
  // A text column (chromosome names) is grouped part by part, and the
  // sweeps read each row's key through its part.
  if (groups_as_text(*keys)) {
    if (std::optional<TextParts> parts = group_text_parts({keys.get()})) {
      return zero_filled(parts->keys(), starts, ends, values,
                         [&](auto batch) { return into_arrow_batch(keys, parts->firsts, std::move(batch)); });
    }
  }
  VKA_TRY(GroupedRows grouped, group_rows(*keys));
  // The grouping's hash table and id arrays are freed by now, but Arrow's
  // allocator keeps freed memory for a while; the coverage is about to fill
  // hundreds of megabytes, so that memory goes back first.
  arrow::default_memory_pool()->ReleaseUnused();
  return zero_filled(
      std::move(grouped.ids), starts, ends, values,
      [&](auto batch) { return into_arrow_batch(keys, grouped.firsts, std::move(batch)); },
      std::optional<std::uint64_t>(grouped.firsts.size()));
}

Result<ArrowRleBatch> coverage_by_key(const BatchPtr& keys, const GroupedRows& grouped,
                                      std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                      const ArrayPtr& values) {
  return zero_filled(
      std::span<const std::uint64_t>(grouped.ids), starts, ends, values,
      [&](auto batch) { return into_arrow_batch(keys, grouped.firsts, std::move(batch)); },
      std::optional<std::uint64_t>(grouped.firsts.size()));
}

Result<ArrowRleBatch> coverage_by_key_in_slots(BatchPtr slot_keys, velkar::Indices&& ids,
                                               std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                               const ArrayPtr& values, std::span<const std::uint64_t> slot_of,
                                               std::span<const std::int64_t> slot_lengths) {
  // As above: what the grouping left with Arrow's allocator goes back first.
  arrow::default_memory_pool()->ReleaseUnused();
  // The ids are a grouping's, numbering one key per slot_of entry.
  return zero_filled(
      std::move(ids), starts, ends, values,
      [&]<class V>(velkar::RleBatch<std::uint64_t, V> batch) -> Result<ArrowRleBatch> {
        return with_key_table(std::move(slot_keys), velkar::refit(std::move(batch), slot_of, slot_lengths, V{}));
      },
      std::optional<std::uint64_t>(slot_of.size()));
}

Result<ArrowRleBatch> coverage_agg_by_key(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                          std::span<const std::int64_t> ends, const ArrayPtr& values, Agg agg) {
  if (agg == Agg::Count) return coverage_by_key(keys, starts, ends, nullptr);
  if (!values) return std::unexpected(Error(MissingValues{}));
  VKA_TRY(GroupedRows grouped, group_rows(*keys));
  return coverage_agg_by_key(keys, grouped, starts, ends, values, agg);
}

Result<ArrowRleBatch> coverage_agg_by_key(const BatchPtr& keys, const GroupedRows& grouped,
                                          std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                          const ArrayPtr& values, Agg agg) {
  if (agg == Agg::Count) return coverage_by_key(keys, grouped, starts, ends, nullptr);
  if (!values) return std::unexpected(Error(MissingValues{}));
  VKA_CHECK(velkar::validate_keyed_intervals(grouped.ids.size(), starts, ends));
  if (static_cast<std::size_t>(values->length()) != grouped.ids.size()) {
    return std::unexpected(Error(
        velkar::LengthMismatch{"values and starts", static_cast<std::uint64_t>(values->length()), grouped.ids.size()}));
  }
  const std::vector<velkar::Indices> rows = velkar::group_by_key(grouped.ids).second;

  VKA_TRY(auto collected, per_key_results<ArrowRle>(
                              rows.size(),
                              [&](std::size_t g) -> Result<ArrowRle> {
                                velkar::Ends key_starts, key_ends;
                                key_starts.reserve(rows[g].size());
                                key_ends.reserve(rows[g].size());
                                for (const std::uint64_t r : rows[g]) {
                                  key_starts.push_back(starts[r]);
                                  key_ends.push_back(ends[r]);
                                }
                                VKA_TRY(ArrayPtr key_values, take_indices(values, rows[g]));
                                return coverage_agg(key_starts, key_ends, key_values, std::nullopt, agg);
                              },
                              // A failure here is one of the values (their type, a null), not of a key.
                              KeyInErrors::Omitted));
  VKA_TRY(BatchPtr key_table, take_key_rows(keys, grouped.firsts));
  const TypePtr type = collected.empty() ? arrow::null() : collected.front().data_type();
  return ArrowRleBatch::from_rles(std::move(key_table), collected, type);
}

}  // namespace velkar_arrow
