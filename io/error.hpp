// Errors of the file-format layer. A damaged or foreign file, a failed system
// call (its errno kept, so the binding raises the matching OSError) and input
// a format cannot hold each have their own kind; engine and Arrow failures
// pass through unchanged. The text is produced in one place (message).
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "columnar/errors/error.hpp"

namespace velkar_io {

// A file whose structures contradict each other or point outside it;
// `format` says what it should have been ("bigWig file").
struct Damaged {
  std::string path;
  std::string what;
  const char* format = "bigWig file";
};
// A file that does not start as the format does.
struct NotThisFormat {
  std::string path;
  const char* format;
};
// A file of the format that uses what this reader does not read.
struct Unsupported {
  std::string path;
  std::string what;
};
// A system call on `path` that failed with errno `code`.
struct SystemFailure {
  std::string path;
  int code;
};
// A request the file cannot answer: a region query without an index, a
// chromosome its header does not list. The text says what and why.
struct Refused {
  std::string path;
  std::string what;
};
// Input the format cannot hold, such as a chromosome past 2**32 - 1 bases.
struct Unwritable {
  std::string what;
};

struct Error {
  using Kind =
      std::variant<velkar_arrow::Error, Damaged, NotThisFormat, Unsupported, SystemFailure, Refused, Unwritable>;
  Kind kind;

  template <class V>
    requires std::is_constructible_v<Kind, V> && (!std::is_same_v<std::decay_t<V>, Error>)
  Error(V v) : kind(std::move(v)) {}
  Error(arrow::Status s) : kind(velkar_arrow::Error(std::move(s))) {}
  Error(velkar::Error e) : kind(velkar_arrow::Error(std::move(e))) {}

  // The display text users read.
  std::string message() const;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

template <class T>
Result<T> lift(Result<T>&& r) {
  return std::move(r);
}
template <class T>
Result<T> lift(velkar_arrow::Result<T>&& r) {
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

}  // namespace velkar_io

#define VKIO_CONCAT_INNER_(a, b) a##b
#define VKIO_CONCAT_(a, b) VKIO_CONCAT_INNER_(a, b)
#define VKIO_TRY_IMPL_(tmp, lhs, expr)                      \
  auto tmp = ::velkar_io::lift(expr);                       \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
// Propagates a file-layer, engine or Arrow failure: VKIO_TRY(auto x, expr).
#define VKIO_TRY(lhs, expr) VKIO_TRY_IMPL_(VKIO_CONCAT_(vkio_try_, __COUNTER__), lhs, expr)
// The same for calls that return no value.
#define VKIO_CHECK(expr)                                                        \
  do {                                                                          \
    auto vkio_status_ = ::velkar_io::lift(expr);                                \
    if (!vkio_status_) return std::unexpected(std::move(vkio_status_).error()); \
  } while (false)
