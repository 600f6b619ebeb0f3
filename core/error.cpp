/*
 * Turns a core Error into text in two forms: message gives the sentence users read, and
 * debug_string gives the variant name with its fields. Both dispatch with std::visit over an
 * Overloaded set holding one lambda per Error alternative. std::visit needs each alternative
 * handled, so a variant added to Error needs a lambda in both functions.
 */
#include "core/error.hpp"

#include "core/overloaded.hpp"
#include "core/text.hpp"

namespace velkar {

std::string message(const Error& error) {
  return std::visit(
      Overloaded{
          [](const NegativeRun& e) { return concat("run ", e.index, " has negative length ", e.run); },
          [](const LengthMismatch& e) {
            // `what` names the kind of sequence being compared and is written first, so it reads
            // as the subject of the sentence.
            return concat(e.what, " have different lengths (", e.left, " and ", e.right, ")");
          },
          [](const InvalidEnds& e) {
            // Only the index is carried, so the text cannot show the offending end; for the first
            // run the bound is 0.
            return concat("run end ", e.index, " is not greater than the previous end (or 0)");
          },
          [](const InvalidInterval& e) {
            // The interval is printed half-open, as [start, end).
            return concat("interval ", e.index, " [", e.start, ", ", e.end,
                          ") has a negative start or ends before it starts");
          },
          [](const InvalidOffsets&) {
            return std::string("offsets must start at 0, never decrease and end at the number of runs");
          },
          [](const Overflow&) { return std::string("total length does not fit in an i64"); },
          [](const UnequalLength& e) {
            return concat("lengths differ (", e.left, " and ", e.right, ") and the shorter side has no fill value");
          },
          [](const LengthTooShort& e) {
            return concat("requested length ", e.requested, " is shorter than the existing length ", e.required);
          },
          [](const DuplicateKey& e) { return concat("key at position ", e.position, " already exists in the batch"); },
          [](const InvalidWindow& e) {
            // The choice rests on k alone: a positive k can only have failed for being even, so k
            // = 4 gives the "must be odd" text and k = 0 or -3 the "positive integer" one.
            if (e.k > 0) return concat("k must be odd with endrule \"constant\", got ", e.k);
            return concat("k must be a positive integer, got ", e.k);
          },
      },
      error);
}

std::string debug_string(const Error& error) {
  return std::visit(
      Overloaded{
          [](const NegativeRun& e) { return concat("NegativeRun { index: ", e.index, ", run: ", e.run, " }"); },
          [](const LengthMismatch& e) {
            return concat("LengthMismatch { what: \"", e.what, "\", left: ", e.left, ", right: ", e.right, " }");
          },
          [](const InvalidEnds& e) { return concat("InvalidEnds { index: ", e.index, " }"); },
          [](const InvalidInterval& e) {
            return concat("InvalidInterval { index: ", e.index, ", start: ", e.start, ", end: ", e.end, " }");
          },
          [](const InvalidOffsets&) { return std::string("InvalidOffsets"); },
          [](const Overflow&) { return std::string("Overflow"); },
          [](const UnequalLength& e) { return concat("UnequalLength { left: ", e.left, ", right: ", e.right, " }"); },
          [](const LengthTooShort& e) {
            return concat("LengthTooShort { requested: ", e.requested, ", required: ", e.required, " }");
          },
          [](const DuplicateKey& e) { return concat("DuplicateKey { position: ", e.position, " }"); },
          [](const InvalidWindow& e) {
            // The flag is spelled as true or false rather than printed as a number.
            return concat("InvalidWindow { k: ", e.k, ", centred: ", e.centred ? "true" : "false", " }");
          },
      },
      error);
}

}  // namespace velkar
