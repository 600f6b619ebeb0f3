// Errors of the columnar engine. `Core` wraps an integer-core error, `Arrow`
// carries an Arrow status unchanged (including a Python exception travelling
// inside a status detail); the rest are the engine's own conditions.
#pragma once

#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"

namespace velkar_arrow {

struct Error;

struct InvalidFill {
  std::shared_ptr<arrow::DataType> expected;
  std::shared_ptr<arrow::DataType> actual;
  std::uint64_t len;
};
struct WrongLength {
  std::uint64_t expected;
  std::uint64_t actual;
};
struct KeySchemaMismatch {};
// A key table's column rules: names are distinct, named columns exist, and
// given key values are of a kind the key column holds.
struct UnknownKeyColumn {
  std::string name;
};
struct MissingKeyColumn {
  std::string name;
};
struct RepeatedKeyColumn {
  std::string name;
};
struct KeyColumnType {
  std::string name;
  std::shared_ptr<arrow::DataType> key;
  std::shared_ptr<arrow::DataType> given;
};
struct UnsupportedType {
  std::shared_ptr<arrow::DataType> type;
};
struct UnexpectedNulls {};
struct MissingValues {};
struct NoInputs {};
// A value with no equal in the type an operation needs it in: out of range,
// a fraction for an integer type, text that is no number. `value` is its text.
struct Unrepresentable {
  std::string value;
  std::shared_ptr<arrow::DataType> type;
};
// A count or size argument below 0; `name` is the argument's name.
struct NegativeArgument {
  const char* name;
  std::int64_t value;
};
// A table of lengths per key and what it is used for (batch/lengths.cpp). `key`
// is a key row as text, e.g. ("chr1",).
struct LengthColumnCount {
  std::uint64_t found;
};
struct LengthColumnType {
  std::shared_ptr<arrow::DataType> type;
};
struct NotAKeyColumn {
  std::string name;
};
struct InvalidLength {
  std::string key;
  std::optional<std::int64_t> length;  // none: null
};
struct RepeatedLengthKey {
  std::string key;
};
struct NoLength {
  std::string key;
};
struct PastLength {
  std::string key;
  std::int64_t start;
  std::int64_t end;
  std::int64_t length;
};
struct InKey {
  std::uint64_t position;
  std::shared_ptr<const Error> source;
};

struct Error {
  using Kind = std::variant<velkar::Error, arrow::Status, InvalidFill, WrongLength, KeySchemaMismatch, UnsupportedType,
                            UnexpectedNulls, MissingValues, NoInputs, Unrepresentable, InKey, UnknownKeyColumn,
                            MissingKeyColumn, RepeatedKeyColumn, KeyColumnType, NegativeArgument, LengthColumnCount,
                            LengthColumnType, NotAKeyColumn, InvalidLength, RepeatedLengthKey, NoLength, PastLength>;
  Kind kind;

  Error(velkar::Error e) : kind(std::move(e)) {}
  Error(arrow::Status s) : kind(std::move(s)) {}
  template <class V>
    requires std::is_constructible_v<Kind, V> && (!std::is_same_v<std::decay_t<V>, Error>)
  Error(V v) : kind(std::move(v)) {}

  // Wraps this error as the failure of the output key at `position`.
  Error in_key(std::uint64_t position) &&;

  // The display text users read.
  std::string message() const;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Bridges from the other error layers, so one macro propagates all of them.
template <class T>
Result<T> lift(Result<T>&& r) {
  return std::move(r);
}
template <class T>
Result<T> lift(velkar::Result<T>&& r) {
  if (!r) return std::unexpected(Error(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}
template <class T>
Result<T> lift(arrow::Result<T>&& r) {
  if (!r.ok()) return std::unexpected(Error(r.status()));
  return std::move(r).MoveValueUnsafe();
}
inline Status lift(const arrow::Status& s) {
  if (!s.ok()) return std::unexpected(Error(s));
  return {};
}

}  // namespace velkar_arrow

#define VKA_CONCAT_INNER_(a, b) a##b
#define VKA_CONCAT_(a, b) VKA_CONCAT_INNER_(a, b)
#define VKA_TRY_IMPL_(tmp, lhs, expr)                       \
  auto tmp = ::velkar_arrow::lift(expr);                    \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
// Propagates an engine, core or Arrow failure: VKA_TRY(auto x, expr).
#define VKA_TRY(lhs, expr) VKA_TRY_IMPL_(VKA_CONCAT_(vka_try_, __COUNTER__), lhs, expr)
// The same for calls that return no value.
#define VKA_CHECK(expr)                                                       \
  do {                                                                        \
    auto vka_status_ = ::velkar_arrow::lift(expr);                            \
    if (!vka_status_) return std::unexpected(std::move(vka_status_).error()); \
  } while (false)
