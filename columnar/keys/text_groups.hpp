// Grouping rows by one column of text or bytes (chromosome names, the
// commonest key), plain or dictionary-encoded, without Arrow's general
// grouper: a small hash table of the few distinct values per part of the
// rows, parts in parallel, and no lookup at all for a row equal to the one
// before (sorted files). A dictionary column is numbered by its indices.
#pragma once

#include <arrow/record_batch.h>

#include <optional>
#include <vector>

#include "columnar/keys/keys.hpp"
#include "core/rows.hpp"
#include "core/vector.hpp"

namespace velkar_arrow {

// Whether the key table is one column this grouping takes.
bool groups_as_text(const arrow::RecordBatch& keys);

// `group_rows` for tables of which `groups_as_text` holds; null is a key of
// its own, apart from the empty text. None when the column holds more
// distinct values than this grouping is for (some tens of thousands).
std::optional<GroupedRows> group_text_rows(const std::vector<const arrow::RecordBatch*>& tables);

// The same grouping as it is first found, part by part: each part of the
// rows numbers its own few distinct texts (local, 16 bits a row), and
// keys_of maps them to ids over all parts (the ids group_text_rows gives).
// A caller that reads each row's key once maps it there, and saves the
// pass that writes every row's id.
struct TextParts {
  velkar::Vector<std::uint16_t> local;
  std::vector<std::size_t> row_starts;  // part p is rows [row_starts[p], row_starts[p + 1])
  std::vector<std::uint32_t> keys_of;
  std::vector<std::size_t> id_starts;  // part p's local id l is key keys_of[id_starts[p] + l]
  velkar::Indices firsts;              // the row where each key first appears

  // The parts as the keyed sweeps take them, freeing the local ids once read.
  velkar::PartKeys keys();
};
std::optional<TextParts> group_text_parts(const std::vector<const arrow::RecordBatch*>& tables);

}  // namespace velkar_arrow
