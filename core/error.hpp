// Errors of the integer core. Each variant carries only its fields; the text
// is produced in one place (message) so every layer reports the same words.
#pragma once

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <variant>

namespace velkar {

struct NegativeRun {
  std::uint64_t index;
  std::int64_t run;
};
struct LengthMismatch {
  const char* what;
  std::uint64_t left;
  std::uint64_t right;
};
struct InvalidEnds {
  std::uint64_t index;
};
struct InvalidInterval {
  std::uint64_t index;
  std::int64_t start;
  std::int64_t end;
};
struct InvalidOffsets {};
struct Overflow {};
struct UnequalLength {
  std::int64_t left;
  std::int64_t right;
};
struct LengthTooShort {
  std::int64_t requested;
  std::int64_t required;
};
struct DuplicateKey {
  std::uint64_t position;
};
// A window width that is not positive, or even where the window is centred.
struct InvalidWindow {
  std::int64_t k;
  bool centred;
};

using Error = std::variant<NegativeRun, LengthMismatch, InvalidEnds, InvalidInterval, InvalidOffsets, Overflow,
                           UnequalLength, LengthTooShort, DuplicateKey, InvalidWindow>;

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The display text of an error, as users read it.
std::string message(const Error& error);
// The variant name followed by its named fields, for diagnostics.
std::string debug_string(const Error& error);

// Thrown when an internal invariant breaks; the binding turns it into a Python
// exception instead of letting the process abort.
struct InvariantError : std::logic_error {
  using std::logic_error::logic_error;
};

}  // namespace velkar

// Propagates a core error: VELKAR_TRY(auto x, f()) or VELKAR_TRY_STATUS(g()).
#define VELKAR_CONCAT_INNER_(a, b) a##b
#define VELKAR_CONCAT_(a, b) VELKAR_CONCAT_INNER_(a, b)
#define VELKAR_TRY_IMPL_(tmp, lhs, expr)                    \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
#define VELKAR_TRY(lhs, expr) VELKAR_TRY_IMPL_(VELKAR_CONCAT_(velkar_try_, __COUNTER__), lhs, expr)
#define VELKAR_TRY_STATUS(expr)                                                     \
  do {                                                                              \
    auto velkar_status_ = (expr);                                                   \
    if (!velkar_status_) return std::unexpected(std::move(velkar_status_).error()); \
  } while (false)
