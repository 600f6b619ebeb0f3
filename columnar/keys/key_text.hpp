// A key row as messages show it: a tuple with one value per key column,
// e.g. ("chr1", "+"), text in double quotes and nulls as None.
#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <string>

namespace velkar_arrow {

std::string key_text(const arrow::RecordBatch& keys, std::int64_t row);

}  // namespace velkar_arrow
