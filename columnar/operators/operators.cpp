#include "columnar/operators/operators.hpp"

#include <arrow/buffer.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "columnar/combine/combine.hpp"
#include "columnar/combine/join.hpp"
#include "columnar/operators/fused_combine.hpp"
#include "columnar/operators/numeric.hpp"
#include "columnar/transform/transform.hpp"
#include "columnar/types/cast.hpp"
#include "columnar/types/number_types.hpp"
#include "columnar/values/buffers.hpp"

namespace velkar_arrow {

TypePtr operand_type(const arrow::DataType& left, const arrow::DataType& right, bool true_division) {
  TypePtr common = common_numeric_type(left, right);
  const arrow::DataType& computed_left = common ? *common : left;
  if (true_division && arrow::is_integer(computed_left.id())) return arrow::float64();
  return common;
}

Result<ArrowRle> combine(const ArrowRle& left, const ArrowRle& right, kernels::Kernel kernel, bool true_division) {
  if (auto fused = try_fused_combine(left, right, kernel, true_division)) return std::move(*fused);
  const TypePtr type = operand_type(*left.data_type(), *right.data_type(), true_division);
  // A side already of the operand type is used in place. The kernel's
  // result is merged, so the cast sides need no merge of their own.
  std::optional<ArrowRle> cast_left, cast_right;
  auto as_operand = [&](const ArrowRle& side, std::optional<ArrowRle>& cast) -> Result<const ArrowRle*> {
    if (!type || side.data_type()->Equals(*type)) return &side;
    VKA_TRY(auto values, cast_exact(side.values(), type));
    return &cast.emplace(side.with_values(std::move(values)));
  };
  VKA_TRY(const ArrowRle* a, as_operand(left, cast_left));
  VKA_TRY(const ArrowRle* b, as_operand(right, cast_right));
  return zip_with_default(*a, *b, kernel);
}

Result<ArrowRle> combine_scalar(const ArrowRle& rle, const ArrayPtr& value, kernels::Kernel kernel, bool reflected,
                                bool true_division) {
  const std::int64_t runs[1] = {rle.length()};
  VKA_TRY(ArrowRle spread, ArrowRle::from_runs(runs, value));
  return reflected ? combine(spread, rle, kernel, true_division) : combine(rle, spread, kernel, true_division);
}

Result<ArrowRleBatch> combine(const ArrowRleBatch& left, const ArrowRleBatch& right, kernels::Kernel kernel,
                              bool true_division) {
  if (auto fused = try_fused_combine(left, right, kernel, true_division)) return std::move(*fused);
  return zip_rles(left, right, JoinKind::Outer,
                  [&](const ArrowRle& a, const ArrowRle& b) { return combine(a, b, kernel, true_division); });
}

namespace {

enum class Comparison { Eq, Ne, Lt, Le, Gt, Ge };

// A comparison kernel as the comparison of (run value, scalar): with the
// scalar on the left the order flips. None for other kernels.
std::optional<Comparison> comparison_of(kernels::Kernel kernel, bool reflected) {
  if (kernel == &kernels::eq) return Comparison::Eq;
  if (kernel == &kernels::ne) return Comparison::Ne;
  if (kernel == &kernels::lt) return reflected ? Comparison::Gt : Comparison::Lt;
  if (kernel == &kernels::le) return reflected ? Comparison::Ge : Comparison::Le;
  if (kernel == &kernels::gt) return reflected ? Comparison::Lt : Comparison::Gt;
  if (kernel == &kernels::ge) return reflected ? Comparison::Le : Comparison::Ge;
  return std::nullopt;
}

// Calls f with the comparison as a function object, so that the loop over
// the runs inlines it.
template <class F>
auto with_comparison(Comparison comparison, F&& f) {
  switch (comparison) {
    case Comparison::Eq: return f(std::equal_to<>());
    case Comparison::Ne: return f(std::not_equal_to<>());
    case Comparison::Lt: return f(std::less<>());
    case Comparison::Le: return f(std::less_equal<>());
    case Comparison::Gt: return f(std::greater<>());
    case Comparison::Ge: break;
  }
  return f(std::greater_equal<>());
}

// Integer runs without nulls compared with one integer of their type: each
// key's merged Boolean runs come out of one pass over its runs, with no plan,
// no gathered copies of the values and no separate merge. Thresholding a
// coverage track is this, and what follows (its ranges) reads few runs.
template <class T>
std::optional<Result<ArrowRleBatch>> compare_runs(const ArrowRleBatch& batch, const ArrayPtr& value,
                                                  kernels::Kernel kernel, bool reflected) {
  const std::optional<Comparison> comparison = comparison_of(kernel, reflected);
  if (!comparison) return std::nullopt;
  const T scalar = value->data()->GetValues<T>(1)[0];
  const T* values = batch.values()->data()->GetValues<T>(1);
  const std::size_t keys = batch.num_keys();
  struct Runs {
    velkar::Ends ends;
    velkar::Vector<std::uint8_t> truth;
  };
  std::vector<Runs> per_key(keys);
  with_comparison(*comparison, [&](auto holds) {
    velkar::parallel_for(keys, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        const std::size_t begin = batch.offsets()[k], end = batch.offsets()[k + 1];
        const std::int64_t* ends = batch.ends().data();
        Runs& out = per_key[k];
        bool current = holds(values[begin], scalar);
        for (std::size_t r = begin + 1; r < end; ++r) {
          const bool next = holds(values[r], scalar);
          if (next != current) {
            out.ends.push_back(ends[r - 1]);
            out.truth.push_back(current);
            current = next;
          }
        }
        out.ends.push_back(ends[end - 1]);
        out.truth.push_back(current);
      }
      return true;
    });
  });
  velkar::Indices offsets(keys + 1, 0);
  for (std::size_t k = 0; k < keys; ++k) offsets[k + 1] = offsets[k] + per_key[k].ends.size();
  const auto runs = static_cast<std::int64_t>(offsets.back());
  velkar::Ends ends(offsets.back());
  VKA_TRY(auto bits, arrow::AllocateEmptyBitmap(runs));
  for (std::size_t k = 0; k < keys; ++k) {
    std::copy(per_key[k].ends.begin(), per_key[k].ends.end(), ends.begin() + static_cast<std::ptrdiff_t>(offsets[k]));
    for (std::size_t r = 0; r < per_key[k].truth.size(); ++r) {
      if (per_key[k].truth[r]) arrow::bit_util::SetBit(bits->mutable_data(), static_cast<std::int64_t>(offsets[k] + r));
    }
  }
  auto truth = std::make_shared<arrow::BooleanArray>(runs, std::shared_ptr<arrow::Buffer>(std::move(bits)));
  return ArrowRleBatch::from_valid(batch.keys(), std::move(offsets), std::move(ends), std::move(truth));
}

// The fused comparison when it applies: integer values without nulls, a
// valid scalar of their own operand type, and no empty sequence.
std::optional<Result<ArrowRleBatch>> try_compare_runs(const ArrowRleBatch& batch, const ArrayPtr& value,
                                                      kernels::Kernel kernel, bool reflected) {
  const ArrayPtr& values = batch.values();
  if (batch.num_keys() == 0 || values->null_count() > 0 || value->null_count() > 0) return std::nullopt;
  if (!value->type()->Equals(*values->type())) return std::nullopt;
  for (std::size_t k = 0; k < batch.num_keys(); ++k) {
    if (batch.offsets()[k] == batch.offsets()[k + 1]) return std::nullopt;
  }
  return visit_integer_type(
      values->type_id(), [&]<class T>(T*) { return compare_runs<T>(batch, value, kernel, reflected); },
      []() -> std::optional<Result<ArrowRleBatch>> { return std::nullopt; });
}

}  // namespace

Result<ArrowRleBatch> combine_scalar(const ArrowRleBatch& batch, const ArrayPtr& value, kernels::Kernel kernel,
                                     bool reflected, bool true_division) {
  if (auto fused = try_compare_runs(batch, value, kernel, reflected)) return std::move(*fused);
  if (auto fused = try_fused_scalar(batch, value, kernel, reflected, true_division)) return std::move(*fused);
  return map_rles(batch,
                  [&](const ArrowRle& rle) { return combine_scalar(rle, value, kernel, reflected, true_division); });
}

}  // namespace velkar_arrow
