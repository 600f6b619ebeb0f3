// The run table of a sequence: one row per run with columns start, end
// (Int64, not nullable) and value (the values array itself, shared).
#pragma once

#include <arrow/record_batch.h>

#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

class ArrowRleBatch;

Result<std::shared_ptr<arrow::RecordBatch>> run_table(const ArrowRle& rle);

// The run table of every key, keys in batch order: the key columns before
// start, end (local to the key) and value.
Result<std::shared_ptr<arrow::RecordBatch>> run_table(const ArrowRleBatch& batch);

}  // namespace velkar_arrow
