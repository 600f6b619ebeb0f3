#include "columnar/keys/text_groups.hpp"

#include <arrow/array.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/parallel.hpp"

namespace velkar_arrow {

namespace {

// A row of the column: its text, or none for a null.
struct Text {
  std::string_view view;
  bool valid;
  bool operator==(const Text& other) const { return valid == other.valid && view == other.view; }
};

// Loads of 8 and 4 bytes, through memcpy (no alignment is promised).
inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
inline std::uint64_t load4(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

// Two words and the size taken from a text: its first and last 8 bytes, or
// 4, or (below 4) its first, middle and last byte; overlapping loads, never
// one past its end. Up to 16 bytes (chromosome and contig names) they are
// the whole text, so equal fingerprints are equal texts and a lookup
// compares three words instead of calling memcmp. A null has size 0 and
// valid false.
struct Fingerprint {
  std::uint64_t a = 0, b = 0, size = 0;
  bool valid = false;

  explicit Fingerprint(const Text& text) : size(text.view.size()), valid(text.valid) {
    const char* p = text.view.data();
    const std::size_t n = text.view.size();
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else if (n > 0) {
      a = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
          (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
          static_cast<unsigned char>(p[n - 1]);
    }
  }
  bool whole() const { return size <= 16; }
  bool operator==(const Fingerprint& other) const {
    return a == other.a && b == other.b && size == other.size && valid == other.valid;
  }
  std::uint64_t hash() const {
    const std::uint64_t h = (a ^ 0x9e3779b97f4a7c15ULL) * (b ^ (size * 0x94d049bb133111ebULL) ^ valid);
    return h ^ (h >> 29);
  }
};

// Distinct texts numbered 0, 1, ... as they are first offered: open
// addressing over a power-of-two table kept at most an eighth full, so a
// lookup nearly always lands on its slot first. Key columns hold few
// distinct values, so the table stays in the first-level cache.
class TextTable {
 public:
  TextTable() : slots_(64) {}

  // The number of `text`, and whether this call gave it.
  std::pair<std::uint64_t, bool> number(const Text& text) { return number(text, Fingerprint(text)); }
  // The lookup, inlined into the loop over the rows; adding a text, rare,
  // is not.
  __attribute__((always_inline)) std::pair<std::uint64_t, bool> number(const Text& text, const Fingerprint& print) {
    std::size_t i = print.hash() & (slots_.size() - 1);
    while (slots_[i].id != kFree) {
      if (slots_[i].print == print && (print.whole() || texts_[slots_[i].id] == text)) return {slots_[i].id, false};
      i = (i + 1) & (slots_.size() - 1);
    }
    return {add(text, print, i), true};
  }

  std::size_t size() const { return texts_.size(); }
  std::vector<Text> take_texts() && { return std::move(texts_); }

 private:
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};
  struct Slot {
    Fingerprint print{Text{}};
    std::uint64_t id = kFree;
  };

  __attribute__((noinline)) std::uint64_t add(const Text& text, const Fingerprint& print, std::size_t slot) {
    const std::uint64_t id = texts_.size();
    slots_[slot] = {print, id};
    texts_.push_back(text);
    if (8 * texts_.size() > slots_.size()) grow();
    return id;
  }

  void grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.id == kFree) continue;
      std::size_t i = slot.print.hash() & (slots_.size() - 1);
      while (slots_[i].id != kFree) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<Text> texts_;
};

// The rows of one column, read through the array's own view (offsets and
// slicing included).
class TextRows {
 public:
  explicit TextRows(const arrow::Array& array)
      : array_(array), large_(is_large(array)), nulls_(array.null_count() > 0) {}

  // Row `row`, for a column known to have 64-bit offsets or not and nulls
  // or not: a loop over many rows asks those once rather than per row.
  template <bool Large, bool Nulls>
  Text at(std::int64_t row) const {
    if (Nulls && array_.IsNull(row)) return {{}, false};
    if constexpr (Large) {
      return {static_cast<const arrow::LargeBinaryArray&>(array_).GetView(row), true};
    } else {
      return {static_cast<const arrow::BinaryArray&>(array_).GetView(row), true};
    }
  }
  bool large() const { return large_; }
  bool nulls() const { return nulls_; }
  std::int64_t length() const { return array_.length(); }

 private:
  static bool is_large(const arrow::Array& array) {
    return array.type_id() == arrow::Type::LARGE_STRING || array.type_id() == arrow::Type::LARGE_BINARY;
  }
  const arrow::Array& array_;
  bool large_;
  bool nulls_;
};

// Few distinct values is what this grouping is for: a part or a whole
// column holding more (read names, say) goes to Arrow's grouper instead,
// which keeps the tables here small.
constexpr std::size_t kPartDistinct = std::size_t{1} << 12;
constexpr std::size_t kDistinct = std::size_t{1} << 16;

// Whether a column of type `id` is text or bytes this grouping reads row by
// row.
bool is_text(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY: return true;
    default: return false;
  }
}

// Whether a dictionary's entries, of type `id`, are text or bytes this
// grouping reads: views too (the strings of polars categoricals), since
// each entry is read alone.
bool is_entry_text(arrow::Type::type id) {
  return is_text(id) || id == arrow::Type::STRING_VIEW || id == arrow::Type::BINARY_VIEW;
}

// Entry i of a dictionary of text or bytes.
Text entry_text(const arrow::Array& entries, std::int64_t i) {
  if (entries.IsNull(i)) return {{}, false};
  switch (entries.type_id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY: return {static_cast<const arrow::BinaryArray&>(entries).GetView(i), true};
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY: return {static_cast<const arrow::LargeBinaryArray&>(entries).GetView(i), true};
    default: return {static_cast<const arrow::BinaryViewArray&>(entries).GetView(i), true};
  }
}

// The distinct texts of one part of the rows, numbered by first appearance
// within it, and the row (counted over all tables) where each first appears.
struct Part {
  const arrow::Array* column;
  std::int64_t begin, end;  // rows of the table
  std::uint64_t first_row;  // where the part starts, over all tables
  std::vector<Text> texts;
  std::vector<std::uint64_t> firsts;
};

// Rows looked up one by one at the start of a part, to learn whether its
// texts come in runs.
constexpr std::int64_t kProbeRows = 256;

// Row r's number into `id`; a text seen first records where it appears.
// False once the part holds too many distinct values.
__attribute__((always_inline)) inline bool number_row(TextTable& table, Part& part, std::int64_t r, const Text& text,
                                                      const Fingerprint& print, std::uint64_t& id) {
  bool added;
  std::tie(id, added) = table.number(text, print);
  if (added) {
    if (table.size() > kPartDistinct) return false;
    part.firsts.push_back(part.first_row + static_cast<std::uint64_t>(r - part.begin));
  }
  return true;
}

// Numbers the part's rows into ids[first_row ...] with part-local ids;
// false when the part holds too many distinct values.
//
// Key columns are often sorted, and then a row like the one before needs no
// lookup. In a shuffled column that check costs more than it saves (it
// fails on nearly every row, and the lookups behind it no longer overlap),
// so the part's first rows choose: texts that change on at most a quarter of
// them are taken in runs, others are looked up row by row.
template <bool Large, bool Nulls>
bool number_part(Part& part, const TextRows& rows, velkar::Vector<std::uint16_t>& ids) {
  TextTable table;
  std::uint16_t* out = ids.data() + part.first_row;
  const std::int64_t probe = std::min(part.end, part.begin + kProbeRows);
  std::int64_t changes = 0;
  std::uint64_t id = 0, last = ~std::uint64_t{0};
  for (std::int64_t r = part.begin; r < probe; ++r) {
    const Text text = rows.at<Large, Nulls>(r);
    if (!number_row(table, part, r, text, Fingerprint(text), id)) return false;
    changes += id != last;
    last = id;
    out[r - part.begin] = static_cast<std::uint16_t>(id);
  }
  if (4 * changes > probe - part.begin) {
    for (std::int64_t r = probe; r < part.end; ++r) {
      const Text text = rows.at<Large, Nulls>(r);
      if (!number_row(table, part, r, text, Fingerprint(text), id)) return false;
      out[r - part.begin] = static_cast<std::uint16_t>(id);
    }
  } else {
    Fingerprint previous_print{Text{}};
    for (std::int64_t r = probe; r < part.end; ++r) {
      const Text text = rows.at<Large, Nulls>(r);
      const Fingerprint print(text);
      // One branch on the whole comparison: a short text equal in print to
      // the one before is that text (nulls are always looked up).
      const bool same =
          (((print.a ^ previous_print.a) | (print.b ^ previous_print.b) | (print.size ^ previous_print.size)) == 0) &
          print.whole() & print.valid & previous_print.valid;
      if (!same) {
        if (!number_row(table, part, r, text, print, id)) return false;
        previous_print = print;
      }
      out[r - part.begin] = static_cast<std::uint16_t>(id);
    }
  }
  part.texts = std::move(table).take_texts();
  return true;
}

// The same for a dictionary column: its rows hold indices into a small
// array of texts, so the part numbers the indices it meets, through a table
// by index, and reads an entry's text only when it first meets the entry.
// Entries with the same text (a dictionary need not be unique) get local
// ids of their own, which the numbering over all parts maps to one key.
// False as well on an index outside the dictionary, which the general
// grouping then reports, and on a dictionary too large for a table by index.
template <class Index, bool Nulls>
bool number_dictionary_part(Part& part, const arrow::DictionaryArray& column, velkar::Vector<std::uint16_t>& ids) {
  const arrow::Array& entries = *column.dictionary();
  const auto entry_count = static_cast<std::uint64_t>(entries.length());
  if (entry_count > kDistinct) return false;
  const Index* indices = column.indices()->data()->GetValues<Index>(1);
  const arrow::Array& index_array = *column.indices();
  constexpr std::uint16_t kUnseen = 0xffff;
  // The local id of each entry, and of a null row (last).
  std::vector<std::uint16_t> local(entry_count + 1, kUnseen);
  std::uint16_t* out = ids.data() + part.first_row;
  for (std::int64_t r = part.begin; r < part.end; ++r) {
    std::uint64_t entry = entry_count;
    if (!Nulls || index_array.IsValid(r)) {
      entry = static_cast<std::uint64_t>(indices[r]);
      if (entry >= entry_count) return false;
    }
    std::uint16_t& id = local[entry];
    if (id == kUnseen) {
      if (part.texts.size() == kPartDistinct) return false;
      id = static_cast<std::uint16_t>(part.texts.size());
      part.texts.push_back(entry == entry_count ? Text{{}, false}
                                                : entry_text(entries, static_cast<std::int64_t>(entry)));
      part.firsts.push_back(part.first_row + static_cast<std::uint64_t>(r - part.begin));
    }
    out[r - part.begin] = id;
  }
  return true;
}

template <class Index>
bool number_dictionary_part(Part& part, const arrow::DictionaryArray& column, velkar::Vector<std::uint16_t>& ids) {
  return column.indices()->null_count() > 0 ? number_dictionary_part<Index, true>(part, column, ids)
                                            : number_dictionary_part<Index, false>(part, column, ids);
}

bool number_part(Part& part, velkar::Vector<std::uint16_t>& ids) {
  if (part.column->type_id() == arrow::Type::DICTIONARY) {
    const auto& column = static_cast<const arrow::DictionaryArray&>(*part.column);
    switch (column.indices()->type_id()) {
      case arrow::Type::INT8: return number_dictionary_part<std::int8_t>(part, column, ids);
      case arrow::Type::UINT8: return number_dictionary_part<std::uint8_t>(part, column, ids);
      case arrow::Type::INT16: return number_dictionary_part<std::int16_t>(part, column, ids);
      case arrow::Type::UINT16: return number_dictionary_part<std::uint16_t>(part, column, ids);
      case arrow::Type::INT32: return number_dictionary_part<std::int32_t>(part, column, ids);
      case arrow::Type::UINT32: return number_dictionary_part<std::uint32_t>(part, column, ids);
      case arrow::Type::INT64: return number_dictionary_part<std::int64_t>(part, column, ids);
      case arrow::Type::UINT64: return number_dictionary_part<std::uint64_t>(part, column, ids);
      default: return false;
    }
  }
  const TextRows rows(*part.column);
  if (rows.large()) {
    return rows.nulls() ? number_part<true, true>(part, rows, ids) : number_part<true, false>(part, rows, ids);
  }
  return rows.nulls() ? number_part<false, true>(part, rows, ids) : number_part<false, false>(part, rows, ids);
}

}  // namespace

bool groups_as_text(const arrow::RecordBatch& keys) {
  if (keys.num_columns() != 1) return false;
  const arrow::DataType& type = *keys.column(0)->type();
  if (type.id() == arrow::Type::DICTIONARY) {
    return is_entry_text(static_cast<const arrow::DictionaryType&>(type).value_type()->id());
  }
  return is_text(type.id());
}

std::optional<TextParts> group_text_parts(const std::vector<const arrow::RecordBatch*>& tables) {
  constexpr std::int64_t kPartRows = std::int64_t{1} << 16;
  std::vector<Part> parts;
  std::uint64_t total = 0;
  for (const auto* table : tables) {
    const arrow::Array& column = *table->column(0);
    if (!groups_as_text(*table)) return std::nullopt;
    for (std::int64_t begin = 0; begin < column.length(); begin += kPartRows) {
      const std::int64_t end = std::min(column.length(), begin + kPartRows);
      parts.push_back({&column, begin, end, total + static_cast<std::uint64_t>(begin), {}, {}});
    }
    total += static_cast<std::uint64_t>(column.length());
  }
  TextParts out;
  out.local.resize(total);
  // Parts are numbered in parallel, each with its own small table; their
  // distinct texts are then numbered in order, part after part, which keeps
  // ids in order of first appearance.
  std::atomic<bool> few{true};
  velkar::parallel_for(parts.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p < last; ++p) {
      if (!number_part(parts[p], out.local)) {
        few = false;
        return false;
      }
    }
    return true;
  });
  if (!few) return std::nullopt;
  TextTable global;
  out.row_starts.reserve(parts.size() + 1);
  out.id_starts.reserve(parts.size() + 1);
  out.id_starts.push_back(0);
  for (const Part& part : parts) {
    out.row_starts.push_back(part.first_row);
    for (std::size_t local = 0; local < part.texts.size(); ++local) {
      const auto [id, added] = global.number(part.texts[local]);
      if (added) {
        if (global.size() > kDistinct) return std::nullopt;
        out.firsts.push_back(part.firsts[local]);
      }
      out.keys_of.push_back(static_cast<std::uint32_t>(id));
    }
    out.id_starts.push_back(out.keys_of.size());
  }
  out.row_starts.push_back(total);
  return out;
}

velkar::PartKeys TextParts::keys() { return {local, row_starts, keys_of, id_starts, firsts.size(), &local}; }

std::optional<GroupedRows> group_text_rows(const std::vector<const arrow::RecordBatch*>& tables) {
  std::optional<TextParts> parts = group_text_parts(tables);
  if (!parts) return std::nullopt;
  // A last parallel pass gives each row its id over all parts.
  GroupedRows out{velkar::Indices(parts->local.size()), std::move(parts->firsts)};
  velkar::parallel_for(parts->row_starts.size() - 1, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p < last; ++p) {
      const std::uint32_t* map = parts->keys_of.data() + parts->id_starts[p];
      for (std::size_t r = parts->row_starts[p]; r < parts->row_starts[p + 1]; ++r) out.ids[r] = map[parts->local[r]];
    }
    return true;
  });
  velkar::release(parts->local);
  return out;
}

}  // namespace velkar_arrow
