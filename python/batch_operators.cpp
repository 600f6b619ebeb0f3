// RleBatch operators: arithmetic, logical and comparison operators with
// another batch (an outer join of the keys, padding with 0 or false) or a
// single value applied to every key.
#include <arrow/type_traits.h>

#include <optional>

#include "columnar/numeric.hpp"
#include "python/batch.hpp"
#include "python/errors.hpp"
#include "python/operands.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using velkar_arrow::ArrowRle;
using velkar_arrow::ArrowRleBatch;
using velkar_arrow::kernels::Kernel;

namespace {

// Every key's sequence cast to `type`.
ArrowRleBatch cast_batch(const ArrowRleBatch& batch, const velkar_arrow::TypePtr& type) {
  std::vector<ArrowRle> cast;
  cast.reserve(batch.num_keys());
  for (std::size_t i = 0; i < batch.num_keys(); ++i) cast.push_back(unwrap(batch.rle_at(i).cast(type)));
  return unwrap(ArrowRleBatch::from_rles(batch.keys(), cast, type));
}

nb::object with_batch(const ArrowRleBatch& self, const ArrowRleBatch& other, Kernel kernel, bool true_division) {
  const velkar_arrow::TypePtr target =
      true_division ? arrow::float64() : velkar_arrow::common_numeric_type(*self.data_type(), *other.data_type());
  // Only a side not yet of the target type is cast; the other is used in place.
  std::optional<ArrowRleBatch> cast_self, cast_other;
  const ArrowRleBatch* left = &self;
  const ArrowRleBatch* right = &other;
  if (target && !self.data_type()->Equals(*target)) left = &cast_self.emplace(cast_batch(self, target));
  if (target && !other.data_type()->Equals(*target)) right = &cast_other.emplace(cast_batch(other, target));
  return batch_or_raise(unlocked([&] { return left->zip_with_default(*right, kernel); }));
}

// `self` is the batch operand; `reflected` says it stood on the right.
nb::object binary_as(const PyRleBatch& self, nb::handle operand, Kernel kernel, bool reflected, bool true_division) {
  if (nb::isinstance<PyRleBatch>(operand)) {
    const auto& other = nb::cast<const PyRleBatch&>(operand).batch;
    return reflected ? with_batch(other, self.batch, kernel, true_division)
                     : with_batch(self.batch, other, kernel, true_division);
  }
  const velkar_arrow::ArrayPtr value = scalar_operand(operand, "RleBatch");
  return batch_or_raise(unlocked([&] {
    return self.batch.map_rles(
        [&](const ArrowRle& rle) { return combine_scalar(rle, value, kernel, reflected, true_division); });
  }));
}

}  // namespace

void bind_batch_operators(BatchClass& cls) { bind_binary_operators<PyRleBatch, binary_as>(cls); }

}  // namespace velkar_py
