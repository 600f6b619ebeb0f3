/*
 * Implements the two behaviours of the engine's Error: wrapping an error as the failure of one
 * output key, and rendering any error kind as user text. message dispatches over the variant with
 * one lambda per kind. Adding a kind to Error::Kind therefore needs a matching case here, or the
 * visit does not compile.
 */
#include "columnar/errors/error.hpp"

#include "columnar/errors/verbatim.hpp"
#include "columnar/types/type_name.hpp"
#include "core/overloaded.hpp"
#include "core/text.hpp"

namespace velkar_arrow {

using velkar::concat;

// This works only on an rvalue: the current error is moved into a shared immutable source, so the
// wrapper copies cheaply. Wrapping again builds a chain that message walks.
Error Error::in_key(std::uint64_t position) && {
  return Error(InKey{position, std::make_shared<const Error>(std::move(*this))});
}

std::string Error::message() const {
  return std::visit(
      velkar::Overloaded{
          [](const velkar::Error& e) { return velkar::message(e); },
          [](const arrow::Status& s) { return is_verbatim(s) ? s.message() : s.ToString(); },
          [](const InvalidFill& e) {
            return concat("fill must be one value of type ", type_name(*e.expected), ", got ", e.len,
                          " value(s) of type ", type_name(*e.actual));
          },
          [](const WrongLength& e) {
            return concat("operation returned ", e.actual, " values for ", e.expected, " segments");
          },
          [](const KeySchemaMismatch&) {
            return std::string("the batches' key columns have different names or types");
          },
          [](const UnsupportedType& e) { return concat("unsupported value type ", type_name(*e.type)); },
          [](const UnexpectedNulls&) { return std::string("values must not contain nulls"); },
          [](const MissingValues&) { return std::string("this aggregation needs values"); },
          [](const NoInputs&) { return std::string("this operation needs at least one input"); },
          [](const Unrepresentable& e) {
            return concat("value ", e.value, " cannot be represented as ", type_name(*e.type));
          },
          [](const InKey& e) { return concat("key at output position ", e.position, ": ", e.source->message()); },
          [](const UnknownKeyColumn& e) { return concat("the batch has no key column ", velkar::quoted(e.name)); },
          [](const MissingKeyColumn& e) { return concat("keys have no column ", velkar::quoted(e.name)); },
          [](const RepeatedKeyColumn& e) {
            return concat("key column ", velkar::quoted(e.name), " appears more than once");
          },
          [](const KeyColumnType& e) {
            return concat("key column ", velkar::quoted(e.name), " holds ", type_name(*e.key),
                          " values, which keys of type ", type_name(*e.given), " cannot match");
          },
          [](const NegativeArgument& e) { return concat(e.name, " must not be negative, got ", e.value); },
          [](const LengthColumnCount& e) {
            // found counts the columns named "length": 0 means none, and 2 or more means the name
            // repeats.
            return e.found == 0 ? std::string("lengths has no column \"length\"")
                                : concat("lengths has ", e.found, " columns named \"length\"");
          },
          [](const LengthColumnType& e) {
            return concat("lengths column \"length\" must hold integers, got ", type_name(*e.type));
          },
          [](const NotAKeyColumn& e) {
            return concat("lengths column ", velkar::quoted(e.name), " is not a key column");
          },
          [](const InvalidLength& e) {
            // An empty length stands for a null length; otherwise the value shown is the negative
            // length.
            return e.length ? concat("length of key ", e.key, " is negative: ", *e.length)
                            : concat("length of key ", e.key, " is null");
          },
          [](const RepeatedLengthKey& e) { return concat("key ", e.key, " appears more than once in lengths"); },
          [](const NoLength& e) { return concat("lengths has no row for key ", e.key); },
          [](const PastLength& e) {
            // Intervals are shown half-open, so start 5 and end 12 on length 10 read "interval [5,
            // 12) of key ... ends past its length 10".
            return concat("interval [", e.start, ", ", e.end, ") of key ", e.key, " ends past its length ", e.length);
          },
      },
      kind);
}

}  // namespace velkar_arrow
