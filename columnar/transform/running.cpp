/*
 * Computes running-window statistics of a sequence. Boolean and Null values go through Int64 and
 * back. Numbers are viewed in place as typed runs, with values pointer, validity bits and offset.
 * The core running algorithm for the chosen statistic produces nullable runs. These are turned
 * back into an Arrow sequence. For a batch, an empty sequence of its type is run first to check
 * the window and find the result type, then every key runs in parallel.
 */
#include "columnar/transform/running.hpp"

#include <arrow/compute/cast.h>
#include <arrow/util/bit_util.h>

#include "columnar/batch/batch.hpp"
#include "columnar/types/number_types.hpp"
#include "columnar/values/buffers.hpp"

namespace velkar_arrow {

namespace {

template <class T>
velkar::NumberRuns<T> number_runs(const ArrowRle& rle) {
  const arrow::ArrayData& data = *rle.values()->data();
  // An empty array may have no value buffer.
  const T* values = data.buffers[1] ? data.GetValues<T>(1) : nullptr;
  // The validity pointer is passed only when the array has nulls, so a null pointer means every
  // value is valid; the offset applies to both values and bits.
  return {rle.ends(), values, rle.values()->null_count() > 0 ? data.buffers[0]->data() : nullptr, data.offset};
}

template <class R>
Result<ArrowRle> to_rle(velkar::NullableRuns<R>&& runs) {
  using ArrowType = typename arrow::CTypeTraits<R>::ArrowType;
  const auto n = static_cast<std::int64_t>(runs.values.size());
  std::shared_ptr<arrow::Buffer> validity;
  // A validity bitmap is built only when some run is null, otherwise the array has none.
  if (!runs.null_runs.empty()) {
    VKA_TRY(auto bitmap, arrow::AllocateBitmap(n));
    // Every bit is first set valid, then only the listed null runs are cleared.
    arrow::bit_util::SetBitsTo(bitmap->mutable_data(), 0, n, true);
    for (const std::size_t i : runs.null_runs)
      arrow::bit_util::ClearBit(bitmap->mutable_data(), static_cast<std::int64_t>(i));
    validity = std::move(bitmap);
  }
  // The null count is known exactly from the listed null runs, so Arrow need not count it.
  const auto nulls = static_cast<std::int64_t>(runs.null_runs.size());
  auto values = std::make_shared<arrow::NumericArray<ArrowType>>(n, vector_buffer(std::move(runs.values)),
                                                                 std::move(validity), nulls);
  // The core algorithm supplies the ends and values, so they are not checked again.
  return ArrowRle::from_valid(std::move(runs.ends), std::move(values));
}

template <class T>
Result<ArrowRle> run_statistic(const ArrowRle& rle, const RunningWindow& running) {
  const velkar::NumberRuns<T> runs = number_runs<T>(rle);
  // Each statistic picks its own result type through to_rle's R, e.g. a mean gives double, so
  // Float64.
  switch (running.stat) {
    case RunningStat::Sum: return to_rle(velkar::running_sum(runs, running.window));
    case RunningStat::Mean: return to_rle(velkar::running_mean(runs, running.window));
    case RunningStat::Max: return to_rle(velkar::running_max(runs, running.window));
    case RunningStat::Min: return to_rle(velkar::running_min(runs, running.window));
    case RunningStat::Median: return to_rle(velkar::running_median(runs, running.window));
  }
  // Reached only for a stat value outside the enum.
  return std::unexpected(Error(arrow::Status::Invalid("unknown running statistic")));
}

}  // namespace

Result<ArrowRle> running(const ArrowRle& rle, const RunningWindow& running) {
  VKA_CHECK(velkar::validate_window(running.window));
  // Booleans count as 0 and 1; values of the Null type (a batch of no
  // keys may have them) are all null. Max and min keep the type.
  const arrow::Type::type id = rle.data_type()->id();
  // These types are cast to Int64 and run again; the recursive call then takes the number path.
  if (id == arrow::Type::BOOL || id == arrow::Type::NA) {
    VKA_TRY(auto ints, arrow::compute::Cast(*rle.values(), arrow::int64()));
    VKA_TRY(ArrowRle out, velkar_arrow::running(rle.with_values(std::move(ints)), running));
    // Sums, means and medians keep the Int64 or Float64 result of the Int64 run.
    if (running.stat != RunningStat::Max && running.stat != RunningStat::Min) return out;
    if (id == arrow::Type::NA) {
      // Every window of an all-null sequence is null, so max and min become a Null array of the
      // result's length.
      VKA_TRY(auto nulls, arrow::MakeArrayOfNull(arrow::null(), out.values()->length()));
      return out.with_values(std::move(nulls));
    }
    // Max and min of 0/1 values are 0 or 1 again, so they cast back to Boolean exactly.
    VKA_TRY(auto flags, arrow::compute::Cast(*out.values(), arrow::boolean()));
    return out.with_values(std::move(flags));
  }
  return visit_number_type(
      rle.data_type()->id(), [&]<class T>(T*) { return run_statistic<T>(rle, running); },
      [&]() -> Result<ArrowRle> { return std::unexpected(Error(UnsupportedType{rle.data_type()})); });
}

Result<ArrowRleBatch> running(const ArrowRleBatch& batch, const RunningWindow& running) {
  // The window and the value type are checked once, and the result type
  // found, even for a batch of no keys.
  VKA_TRY(ArrowRle none, velkar_arrow::running(ArrowRle::empty(batch.data_type()), running));
  VKA_TRY(auto results, per_key_results<ArrowRle>(batch.num_keys(), [&](std::size_t i) {
            return velkar_arrow::running(batch.rle_at(i), running);
          }));
  // The result type comes from that empty run, so it is correct even for a batch with no keys.
  return assemble(batch.keys(), results, none.data_type());
}

}  // namespace velkar_arrow
