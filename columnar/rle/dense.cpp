// Expansion to one value per position: the one operation whose cost grows
// with the length rather than the number of runs.
#include <arrow/compute/api_vector.h>
#include <arrow/datum.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "columnar/rle/dense.hpp"
#include "columnar/types/number_types.hpp"
#include "columnar/values/take.hpp"

namespace velkar_arrow {

namespace {

arrow::Status too_long(std::int64_t length) {
  return arrow::Status::OutOfMemory("cannot expand ", length, " positions");
}

// The machine's memory in bytes (0 when unknown).
std::int64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::int64_t>(pages) * page : 0;
}

// A result larger than the machine's memory is refused before anything is
// allocated: with overcommit the allocation itself succeeds, and writing it
// would end in the kernel killing the process rather than a MemoryError.
arrow::Status check_fits(std::int64_t length, double bytes_per_position) {
  const double bytes = static_cast<double>(length) * bytes_per_position;
  const std::int64_t memory = physical_memory();
  if (memory > 0 && bytes > static_cast<double>(memory)) {
    return arrow::Status::OutOfMemory("cannot expand ", length, " positions: the result needs about ",
                                      static_cast<std::int64_t>(bytes / (1 << 20)), " MiB, more than the ",
                                      memory >> 20, " MiB of memory this machine has");
  }
  return arrow::Status::OK();
}

// Each run's validity repeated over its positions; none when no value is null.
Result<std::shared_ptr<arrow::Buffer>> repeat_validity(const arrow::Array& values, std::span<const std::int64_t> ends) {
  if (values.null_count() == 0) return nullptr;
  VKA_TRY(auto bitmap, arrow::AllocateEmptyBitmap(ends.empty() ? 0 : ends.back()));
  std::int64_t start = 0;
  for (std::size_t run = 0; run < ends.size(); ++run) {
    if (values.IsValid(static_cast<std::int64_t>(run))) {
      arrow::bit_util::SetBitsTo(bitmap->mutable_data(), start, ends[run] - start, true);
    }
    start = ends[run];
  }
  return std::shared_ptr<arrow::Buffer>(std::move(bitmap));
}

template <class Word>
void repeat_words(const std::uint8_t* source, std::uint8_t* target, std::span<const std::int64_t> ends) {
  const Word* in = reinterpret_cast<const Word*>(source);
  Word* out = reinterpret_cast<Word*>(target);
  std::int64_t start = 0;
  for (std::size_t run = 0; run < ends.size(); ++run) {
    std::fill(out + start, out + ends[run], in[run]);
    start = ends[run];
  }
}

void repeat_bytes(const std::uint8_t* source, std::uint8_t* target, std::span<const std::int64_t> ends, int width) {
  std::int64_t start = 0;
  for (std::size_t run = 0; run < ends.size(); ++run) {
    for (std::int64_t p = start; p < ends[run]; ++p) std::memcpy(target + p * width, source + run * width, width);
    start = ends[run];
  }
}

// Fixed-width values (numbers, temporal, decimals, fixed-size binary) are
// written run by run into one output buffer, with no index array.
Result<ArrayPtr> repeat_fixed_width(const arrow::Array& values, std::span<const std::int64_t> ends, int width) {
  const std::int64_t length = ends.empty() ? 0 : ends.back();
  if (length > std::numeric_limits<std::int64_t>::max() / width) return std::unexpected(Error(too_long(length)));
  VKA_TRY(auto buffer, arrow::AllocateBuffer(length * width));
  const std::uint8_t* source = values.data()->buffers[1]->data() + values.offset() * width;
  visit_word(
      width, [&]<class Word>(Word*) { repeat_words<Word>(source, buffer->mutable_data(), ends); },
      [&] { repeat_bytes(source, buffer->mutable_data(), ends, width); });
  VKA_TRY(auto validity, repeat_validity(values, ends));
  return arrow::MakeArray(arrow::ArrayData::Make(
      values.type(), length, {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(buffer))}));
}

Result<ArrayPtr> repeat_booleans(const arrow::BooleanArray& values, std::span<const std::int64_t> ends) {
  const std::int64_t length = ends.empty() ? 0 : ends.back();
  VKA_TRY(auto bits, arrow::AllocateEmptyBitmap(length));
  std::int64_t start = 0;
  for (std::size_t run = 0; run < ends.size(); ++run) {
    if (values.Value(static_cast<std::int64_t>(run))) {
      arrow::bit_util::SetBitsTo(bits->mutable_data(), start, ends[run] - start, true);
    }
    start = ends[run];
  }
  VKA_TRY(auto validity, repeat_validity(values, ends));
  return arrow::MakeArray(arrow::ArrayData::Make(
      arrow::boolean(), length, {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(bits))}));
}

// Every other type: one take with each run's index repeated.
// (take_indices also covers the view layouts Arrow's take kernel lacks.)
Result<ArrayPtr> repeat_by_take(const ArrayPtr& values, std::span<const std::int64_t> ends) {
  const std::int64_t length = ends.empty() ? 0 : ends.back();
  if (length > std::numeric_limits<std::int64_t>::max() / 8) return std::unexpected(Error(too_long(length)));
  VKA_TRY(auto buffer, arrow::AllocateBuffer(length * 8));
  auto* index = reinterpret_cast<std::uint64_t*>(buffer->mutable_data());
  std::int64_t start = 0;
  for (std::size_t run = 0; run < ends.size(); ++run) {
    std::fill(index + start, index + ends[run], static_cast<std::uint64_t>(run));
    start = ends[run];
  }
  return take_indices(values, std::span<const std::uint64_t>(index, static_cast<std::size_t>(length)));
}

}  // namespace

Result<ArrayPtr> to_dense(const ArrowRle& rle) {
  const ArrayPtr& values = rle.values();
  const auto id = values->type_id();
  const std::int64_t length = rle.ends().empty() ? 0 : rle.ends().back();
  if (id == arrow::Type::BOOL) {
    VKA_CHECK(check_fits(length, 0.25));  // value and validity bits
    return repeat_booleans(static_cast<const arrow::BooleanArray&>(*values), rle.ends());
  }
  if (arrow::is_fixed_width(id) && !arrow::is_nested(id) && id != arrow::Type::DICTIONARY && id != arrow::Type::NA &&
      values->type()->bit_width() % 8 == 0) {
    const int width = values->type()->bit_width() / 8;
    VKA_CHECK(check_fits(length, width + 0.125));
    return repeat_fixed_width(*values, rle.ends(), width);
  }
  // An index per position, then at least an offset or a slot per position.
  VKA_CHECK(check_fits(length, 12));
  return repeat_by_take(values, rle.ends());
}

}  // namespace velkar_arrow
