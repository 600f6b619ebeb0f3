// The records a bigWig file holds for one track: its runs with values as
// Float32 (the format's only value type; integers past 2**24 and Float64
// round), without nulls (the format has none) nor, when skipped, zeros;
// neighbouring runs that touch and have the same Float32 bits become one
// record. Walking from any run that starts a record gives the same records
// as walking from the first, which lets blocks of records be encoded apart.
#pragma once

#include <arrow/array.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/float16.h>

#include <bit>
#include <cstdint>
#include <span>

#include "columnar/types/number_types.hpp"
#include "columnar/types/type_name.hpp"
#include "core/text.hpp"
#include "io/error.hpp"

namespace velkar_io::bigwig {

struct RunValue {
  bool written;
  float value;
};

// f(value_at), value_at(i) giving run i's RunValue, for the value types a
// bigWig file can hold (numbers, booleans as 0 and 1, the null type);
// Unwritable for others. Zeros are tested before rounding, so a tiny Float64
// that rounds to 0 is still written.
template <class F>
Status visit_run_values(const arrow::Array& values, bool skip_zeros, F&& f) {
  const std::uint8_t* validity = values.null_count() == 0 ? nullptr : values.null_bitmap_data();
  const std::int64_t offset = values.offset();
  auto valid = [=](std::size_t i) { return !validity || arrow::bit_util::GetBit(validity, offset + i); };
  auto numbers = [&]<class T>(T*) -> Status {
    const T* data = values.data()->GetValues<T>(1);
    return f([=](std::size_t i) {
      const T v = data[i];
      return RunValue{valid(i) && !(skip_zeros && v == T{0}), static_cast<float>(v)};
    });
  };
  switch (values.type_id()) {
    case arrow::Type::NA: return f([](std::size_t) { return RunValue{false, 0.0f}; });
    case arrow::Type::BOOL: {
      const std::uint8_t* bits = values.data()->GetValues<std::uint8_t>(1, 0);
      return f([=](std::size_t i) {
        const bool v = arrow::bit_util::GetBit(bits, offset + i);
        return RunValue{valid(i) && !(skip_zeros && !v), v ? 1.0f : 0.0f};
      });
    }
    case arrow::Type::HALF_FLOAT: {
      const auto* data = values.data()->GetValues<std::uint16_t>(1);
      return f([=](std::size_t i) {
        const auto v = arrow::util::Float16::FromBits(data[i]);
        return RunValue{valid(i) && !(skip_zeros && v.is_zero()), v.ToFloat()};
      });
    }
    default:
      return velkar_arrow::visit_number_type(values.type_id(), numbers, [&]() -> Status {
        return std::unexpected(Error(Unwritable{velkar::concat("a bigWig file holds numbers; this track holds ",
                                                               velkar_arrow::type_name(*values.type()))}));
      });
  }
}

// emit(first run, start, end, value) for each record of the runs with
// `ends`, from the record that starts at run `run`, while emit returns true.
template <class ValueAt, class Emit>
void walk_records(std::span<const std::int64_t> ends, std::size_t run, const ValueAt& value_at, Emit&& emit) {
  const std::size_t n = ends.size();
  while (run < n) {
    const RunValue v = value_at(run);
    if (!v.written) {
      ++run;
      continue;
    }
    const std::size_t first = run;
    const std::int64_t start = run == 0 ? 0 : ends[run - 1];
    const auto bits = std::bit_cast<std::uint32_t>(v.value);
    for (++run; run < n; ++run) {
      const RunValue next = value_at(run);
      if (!next.written || std::bit_cast<std::uint32_t>(next.value) != bits) break;
    }
    if (!emit(first, start, ends[run - 1], v.value)) return;
  }
}

}  // namespace velkar_io::bigwig
