#include "columnar/operators/fused_combine.hpp"

#include <arrow/array.h>
#include <arrow/type_traits.h>

#include <utility>

#include "columnar/combine/join.hpp"
#include "columnar/types/number_types.hpp"
#include "columnar/values/buffers.hpp"
#include "core/zip_keys.hpp"

namespace velkar_arrow {

namespace {

// Calls f with the checked operation of `kernel`, or returns none for a
// kernel this path does not take.
template <class F>
auto with_operation(kernels::Kernel kernel, F&& f) -> std::optional<decltype(f(velkar::CheckedAdd()))> {
  if (kernel == &kernels::add) return f(velkar::CheckedAdd());
  if (kernel == &kernels::sub) return f(velkar::CheckedSub());
  if (kernel == &kernels::mul) return f(velkar::CheckedMul());
  return std::nullopt;
}

// Both value arrays of one integer type and free of nulls: the type's id,
// or none.
std::optional<arrow::Type::type> integer_operands(const arrow::Array& left, const arrow::Array& right) {
  if (!left.type()->Equals(*right.type()) || left.null_count() > 0 || right.null_count() > 0) return std::nullopt;
  if (!arrow::is_integer(left.type_id())) return std::nullopt;
  return left.type_id();
}

template <class T>
ArrayPtr integer_array(velkar::Vector<T> values, const TypePtr& type) {
  const auto n = static_cast<std::int64_t>(values.size());
  return arrow::MakeArray(arrow::ArrayData::Make(type, n, {nullptr, vector_buffer(std::move(values))}, 0));
}

// One side of one key, or an empty sequence for a key the side lacks.
template <class T>
velkar::ZipSide<T> side_of(const ArrowRleBatch& batch, const std::optional<std::uint64_t>& row) {
  if (!row) return {};
  return {batch.ends_of(*row), batch.values()->data()->GetValues<T>(1) + batch.offsets()[*row]};
}

template <class T, class Op>
std::optional<Result<ArrowRleBatch>> fused_batch(const ArrowRleBatch& left, const ArrowRleBatch& right, Op op) {
  Result<JoinResult> joined = join(left, *right.keys(), JoinKind::Outer);
  if (!joined) return std::unexpected(std::move(joined).error());
  const auto& pairs = joined->pairs;
  auto zipped = velkar::zip_keys<T>(
      pairs.size(),
      [&](std::size_t k) { return std::pair(side_of<T>(left, pairs[k].first), side_of<T>(right, pairs[k].second)); },
      op);
  if (!zipped) return std::nullopt;
  // The other batch's key rows count on after this one's, as in zip_rles.
  velkar::Indices rows(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto& [side, row] = joined->sources[k];
    rows[k] = side == 0 ? row : left.num_keys() + row;
  }
  Result<BatchPtr> key_table = gather_key_rows({left.keys().get(), right.keys().get()}, left.key_schema(), rows);
  if (!key_table) return std::unexpected(std::move(key_table).error());
  ArrayPtr values = integer_array(std::move(zipped->values), left.data_type());
  return ArrowRleBatch::from_valid(std::move(*key_table), std::move(zipped->offsets), std::move(zipped->ends),
                                   std::move(values));
}

template <class T, class Op>
std::optional<Result<ArrowRle>> fused_rle(const ArrowRle& left, const ArrowRle& right, Op op) {
  const velkar::ZipSide<T> a{left.ends(), left.values()->data()->GetValues<T>(1)};
  const velkar::ZipSide<T> b{right.ends(), right.values()->data()->GetValues<T>(1)};
  auto zipped = velkar::zip_keys<T>(1, [&](std::size_t) { return std::pair(a, b); }, op);
  if (!zipped) return std::nullopt;
  return ArrowRle::from_valid(std::move(zipped->ends), integer_array(std::move(zipped->values), left.data_type()));
}

// The fused result of `fused<T>(left, right, op)` for the two sides' value
// arrays and `kernel`, or none where this path does not apply.
template <class Out, class Sequence, class Fused>
std::optional<Result<Out>> dispatch(const Sequence& left, const Sequence& right, kernels::Kernel kernel, Fused fused) {
  const auto id = integer_operands(*left.values(), *right.values());
  if (!id) return std::nullopt;
  auto out = with_operation(kernel, [&](auto op) {
    return visit_integer_type(
        *id, [&]<class T>(T*) { return fused(static_cast<T*>(nullptr), op); },
        []() -> std::optional<Result<Out>> { return std::nullopt; });
  });
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

std::optional<Result<ArrowRle>> try_fused_combine(const ArrowRle& left, const ArrowRle& right, kernels::Kernel kernel) {
  return dispatch<ArrowRle>(left, right, kernel, [&]<class T>(T*, auto op) { return fused_rle<T>(left, right, op); });
}

std::optional<Result<ArrowRleBatch>> try_fused_combine(const ArrowRleBatch& left, const ArrowRleBatch& right,
                                                       kernels::Kernel kernel) {
  return dispatch<ArrowRleBatch>(left, right, kernel,
                                 [&]<class T>(T*, auto op) { return fused_batch<T>(left, right, op); });
}

}  // namespace velkar_arrow
