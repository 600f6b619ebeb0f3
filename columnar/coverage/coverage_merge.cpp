/*
 * Combines two partial coverages key by key through an outer zip_with. Each side is padded with a
 * single null of its type, so a missing key or a shorter sequence reads as uncovered. Count and
 * sum add whichever sides are present, while max and min keep the earlier value unless the later
 * one is present and wins the comparison or the earlier one is null or NaN.
 */
#include "columnar/coverage/coverage_merge.hpp"

#include <arrow/array/util.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/exec.h>
#include <arrow/datum.h>

#include "columnar/combine/join.hpp"

namespace velkar_arrow {

namespace {

namespace cp = arrow::compute;

// a + b where both are present, else whichever is; Arrow's "add" wraps.
arrow::Result<ArrayPtr> add_present(const ArrayPtr& a, const ArrayPtr& b) {
  // "add" is null where either side is null, and coalesce then takes the sum, else a, else b: 3
  // and null give 3, null and null stay null.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum sum, cp::CallFunction("add", {a, b}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out, cp::CallFunction("coalesce", {sum, a, b}));
  return out.make_array();
}

arrow::Result<ArrayPtr> pick(const ArrayPtr& earlier, const ArrayPtr& later, const char* later_wins_by) {
  // For max, wins is later >= earlier, and for min it is later <= earlier, so a tie goes to
  // `later`.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum wins, cp::CallFunction(later_wins_by, {later, earlier}));
  // A comparison with NaN is false, so a NaN earlier value is made to lose to any later value. A
  // NaN later value against a number still loses.
  if (arrow::is_floating(earlier->type_id())) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum nan, cp::CallFunction("is_nan", {earlier}));
    ARROW_ASSIGN_OR_RAISE(wins, cp::CallFunction("or_kleene", {nan, wins}));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum earlier_null, cp::CallFunction("is_null", {earlier}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum later_valid, cp::CallFunction("is_valid", {later}));
  // Kleene logic keeps this exact: a null later makes later_counts false, and a null earlier makes
  // take_later true. When both are null, the null later value is taken.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum later_counts, cp::CallFunction("and_kleene", {later_valid, wins}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum take_later, cp::CallFunction("or_kleene", {earlier_null, later_counts}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out, cp::CallFunction("if_else", {take_later, later, earlier}));
  return out.make_array();
}

}  // namespace

Result<ArrowRleBatch> merge_partial_coverage(const ArrowRleBatch& earlier, const ArrowRleBatch& later, Agg agg) {
  BinaryFunction combine;
  switch (agg) {
    case Agg::Count:
    case Agg::Sum: combine = add_present; break;
    case Agg::Max: combine = [](const ArrayPtr& a, const ArrayPtr& b) { return pick(a, b, "greater_equal"); }; break;
    case Agg::Min: combine = [](const ArrayPtr& a, const ArrayPtr& b) { return pick(a, b, "less_equal"); }; break;
    default:
      return std::unexpected(Error(
          arrow::Status::Invalid("partial coverages combine as count, sum, max or min, not ", aggregation_name(agg))));
  }
  // These one-element null arrays are the fills, so positions past one side's end or under a
  // missing key count as uncovered.
  VKA_TRY(ArrayPtr uncovered_earlier, arrow::MakeArrayOfNull(earlier.data_type(), 1));
  VKA_TRY(ArrayPtr uncovered_later, arrow::MakeArrayOfNull(later.data_type(), 1));
  return zip_with(earlier, later, JoinKind::Outer, uncovered_earlier, uncovered_later, combine);
}

}  // namespace velkar_arrow
