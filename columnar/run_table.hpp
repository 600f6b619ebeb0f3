// The run table of a sequence: one row per run with columns start, end
// (Int64, not nullable) and value (the values array itself, shared).
#pragma once

#include <arrow/record_batch.h>

#include "columnar/rle.hpp"

namespace velkar_arrow {

Result<std::shared_ptr<arrow::RecordBatch>> run_table(const ArrowRle& rle);

}  // namespace velkar_arrow
