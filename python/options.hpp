// Option strings: matched exactly; a wrong one names the accepted values and
// repeats the given text in double quotes.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

#include "columnar/batch/batch.hpp"
#include "columnar/combine/join.hpp"
#include "columnar/coverage/coverage.hpp"
#include "columnar/operators/kernels.hpp"
#include "columnar/slices/aggregation.hpp"
#include "core/running.hpp"

namespace velkar_py {

enum class Backend { Arrow, Pyarrow, Polars, Numpy };

Backend parse_backend(std::string_view text);

// The aggregation named by `agg`; `ddof` goes with "var" and "std".
velkar_arrow::Aggregation parse_slice_agg(std::string_view agg, std::int64_t ddof, nanobind::handle q);

// A quantile's q as given (None: none given); a bool or a non-number is a
// TypeError.
std::optional<double> quantile_from_py(nanobind::handle q);

// A quantile's q, checked to lie in [0, 1].
double parse_quantile(double q);

// The coverage aggregation named by `agg`; "sum" without values counts.
velkar_arrow::Agg parse_agg(std::string_view agg, bool has_values);

// A running window of `k` positions (an integer, else TypeError) and the
// end rule named "drop" or "constant"; the engine checks k's value.
velkar::Window parse_window(nanobind::handle k, std::string_view endrule);

// True for "first", false for "last".
bool parse_keep_first(std::string_view text);

// The join named "outer", "inner", "left" or "right".
velkar_arrow::JoinKind parse_how(std::string_view text);

// The kernel named "add", "sub", "mul", "div", "and" or "or".
velkar_arrow::kernels::Kernel parse_op(std::string_view text);

}  // namespace velkar_py
