// Grouping rows by one column of text or bytes (chromosome names, the
// commonest key) without Arrow's general grouper: a small hash table of
// the few distinct values per part of the rows, parts in parallel, and no
// lookup at all for a row equal to the one before (sorted files).
#pragma once

#include <arrow/record_batch.h>

#include <optional>
#include <vector>

#include "columnar/keys.hpp"

namespace velkar_arrow {

// Whether the key table is one column this grouping takes.
bool groups_as_text(const arrow::RecordBatch& keys);

// `group_rows` for tables of which `groups_as_text` holds; null is a key of
// its own, apart from the empty text. None when the column holds more
// distinct values than this grouping is for (some tens of thousands).
std::optional<GroupedRows> group_text_rows(const std::vector<const arrow::RecordBatch*>& tables);

}  // namespace velkar_arrow
