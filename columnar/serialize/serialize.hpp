// Sequences, batches and arrays taken apart into Arrow types and buffers
// (for pickling) and rebuilt from such parts. Rebuilding trusts nothing it
// reads: every array passes Arrow's full validation before any value is read,
// and sequences and batches go through their validating constructors.
#pragma once

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "columnar/batch/batch.hpp"
#include "columnar/errors/error.hpp"
#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

using DataPtr = std::shared_ptr<arrow::ArrayData>;
using SchemaPtr = std::shared_ptr<arrow::Schema>;

// The schema as an Arrow IPC message, and back; reading verifies the message,
// so damaged bytes are an error rather than a misread type.
Result<std::shared_ptr<arrow::Buffer>> schema_to_bytes(const arrow::Schema& schema);
Result<SchemaPtr> schema_from_bytes(std::shared_ptr<arrow::Buffer> bytes);
// A one-field schema carrying `type`, the form a value type travels in.
SchemaPtr type_schema(const TypePtr& type);

// The array to take apart: a slice that references less than half of the
// bytes its buffers hold is copied into buffers of its own, so that pickling
// one sequence of a batch does not carry the values of every other one.
Result<ArrayPtr> compacted(const ArrayPtr& array);
Result<BatchPtr> compacted(const BatchPtr& batch);

// An array of unchecked parts: layout checked first (buffer counts and
// sizes), then buffers aligned for their types (copies only the misaligned
// ones), then every value checked (offsets, UTF-8, dictionary indices, nulls).
Result<ArrayPtr> checked_array(DataPtr data);
// A record batch of `rows` rows from unchecked columns of `schema`.
Result<BatchPtr> checked_record_batch(SchemaPtr schema, std::int64_t rows, const std::vector<DataPtr>& columns);

// A sequence from its run ends (native 64-bit integers) and unchecked values.
Result<ArrowRle> checked_rle(const arrow::Buffer& ends, DataPtr values);
// A batch from checked keys, run-end offsets per key (native unsigned 64-bit
// integers), run ends and unchecked values.
Result<ArrowRleBatch> checked_batch(BatchPtr keys, const arrow::Buffer& offsets, const arrow::Buffer& ends,
                                    DataPtr values);

}  // namespace velkar_arrow
