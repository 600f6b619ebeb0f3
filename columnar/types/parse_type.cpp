// Recursive-descent parser for the type display form written by type_name.
#include <arrow/extension_type.h>
#include <arrow/type.h>

#include <charconv>
#include <unordered_map>

#include "columnar/types/type_name.hpp"
#include "core/text.hpp"

namespace velkar_arrow {

using arrow::Result;
using arrow::Status;
using velkar::concat;
using TypePtr = std::shared_ptr<arrow::DataType>;

namespace {

// Holds a cursor pos_ into text_ and a count depth_ of open parse_type calls. Each reading method
// skips spaces first and moves pos_ past what it consumed. On failure it returns an Invalid status
// that quotes the whole text and the position reached.
class TypeParser {
 public:
  explicit TypeParser(std::string_view text) : text_(text) {}

  // Parses one type, then requires that only spaces remain. So "Int64 x" fails with unexpected
  // text at position 6 instead of yielding Int64.
  Result<TypePtr> parse_all() {
    ARROW_ASSIGN_OR_RAISE(auto type, parse_type());
    skip_space();
    if (pos_ != text_.size()) return fail("unexpected text");
    return type;
  }

 private:
  // The position is pos_ at the moment of failure, counted in bytes from the start of text_.
  Status fail(std::string_view what) const {
    return Status::Invalid(
        concat("cannot parse data type \"", text_, "\": ", what, " at position ", static_cast<std::uint64_t>(pos_)));
  }

  // Only the space character is skipped. A tab or newline is left in place, so it ends a word and
  // then fails as unexpected text.
  void skip_space() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  // Consumes c only when it is the next non-space character. Otherwise it returns false with only
  // the spaces consumed, so optional separators can be tried without failing.
  bool accept(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  Status expect(char c) {
    if (!accept(c)) return fail(concat("expected '", std::string(1, c), "'"));
    return Status::OK();
  }

  // Reads letters, digits and hyphens. It returns an empty view when none follow, and callers
  // treat that as a mismatch.
  std::string_view word() {
    skip_space();
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-')) {
      ++pos_;
    }
    return text_.substr(begin, pos_ - begin);
  }

  // from_chars accepts a leading minus but no plus sign. It reports a value beyond the int64 range
  // as an error, which fails here with pos_ unchanged. Range checks on the value are left to each
  // caller.
  Result<std::int64_t> integer() {
    skip_space();
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), value);
    if (ec != std::errc()) return fail("expected an integer");
    pos_ = static_cast<std::size_t>(end - text_.data());
    return value;
  }

  Result<std::string> string_literal() {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a quoted name");
    ++pos_;
    std::string out;
    // Reads back the escapes that type names write (velkar::quoted).
    while (pos_ < text_.size() && text_[pos_] != '"') {
      // A backslash as the very last character is kept literally. The loop then reaches the end of
      // the text and reports an unterminated name.
      if (text_[pos_] != '\\' || pos_ + 1 >= text_.size()) {
        out.push_back(text_[pos_++]);
        continue;
      }
      const char escaped = text_[pos_ + 1];
      pos_ += 2;
      switch (escaped) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case 'u': {
          // \u{x}: a control character by its hex code.
          const std::size_t close = text_.find('}', pos_);
          unsigned code = 0;
          const char* first = text_.data() + pos_ + 1;
          const char* last = close == std::string_view::npos ? first : text_.data() + close;
          auto [end, ec] = std::from_chars(first, last, code, 16);
          if (pos_ >= text_.size() || text_[pos_] != '{' || close == std::string_view::npos || ec != std::errc() ||
              end != last || code > 0x7f) {
            return fail("bad escape in a quoted name");
          }
          out.push_back(static_cast<char>(code));
          pos_ = close + 1;
          break;
        }
        default: out.push_back(escaped);
      }
    }
    // Reached only when the text ended before a closing quote. Otherwise the closing quote is
    // consumed here and not kept in the name.
    if (pos_ >= text_.size()) return fail("unterminated name");
    ++pos_;
    return out;
  }

  // Accepts the spelled-out unit names exactly as type_name writes them. Abbreviations such as ns
  // fail.
  Result<arrow::TimeUnit::type> time_unit() {
    const auto w = word();
    if (w == "Second") return arrow::TimeUnit::SECOND;
    if (w == "Millisecond") return arrow::TimeUnit::MILLI;
    if (w == "Microsecond") return arrow::TimeUnit::MICRO;
    if (w == "Nanosecond") return arrow::TimeUnit::NANO;
    return fail("expected a time unit");
  }

  // Peeks without consuming the quote, so named_field can still read it through string_literal.
  bool at_quote() {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == '"';
  }

  // "name": [non-null] Type
  Result<std::shared_ptr<arrow::Field>> named_field() {
    ARROW_ASSIGN_OR_RAISE(auto name, string_literal());
    RETURN_NOT_OK(expect(':'));
    bool nullable = true;
    skip_space();
    // The marker is matched with its trailing space, and pos_ += 9 skips exactly those characters.
    // "non-nullInt64" is not split and ends as an unknown type name.
    if (text_.substr(pos_).starts_with("non-null ")) {
      pos_ += 9;
      nullable = false;
    }
    ARROW_ASSIGN_OR_RAISE(auto type, parse_type());
    return arrow::field(std::move(name), std::move(type), nullable);
  }

  // Either a bare type (the conventional child) or a named field.
  Result<std::shared_ptr<arrow::Field>> child_field(const std::string& default_name, bool default_nullable) {
    // The quote decides the form. A named child keeps its own name and nullability, while a bare
    // type takes the defaults passed in. For example, List(Int64) gives a nullable field named
    // item.
    if (at_quote()) return named_field();
    ARROW_ASSIGN_OR_RAISE(auto type, parse_type());
    return arrow::field(default_name, std::move(type), default_nullable);
  }

  // Nested types recurse; a bound keeps hostile text from exhausting the stack.
  static constexpr int max_depth = 64;

  // The count rises on entry and falls before returning, whether the parse succeeded or failed. A
  // top-level type plus 63 nested ones parse. The next nested call sees depth_ at 64 and fails
  // before reading anything.
  Result<TypePtr> parse_type() {
    if (depth_ == max_depth) return fail("types nest deeper than 64 levels");
    ++depth_;
    auto type = parse_type_at_depth();
    --depth_;
    return type;
  }

  // Names found in the table return at once. The table is built on the first call and shared
  // afterwards. Any other name must be followed by parentheses, so a bare unknown word such as Foo
  // fails with expected '(' rather than unknown type name.
  Result<TypePtr> parse_type_at_depth() {
    static const std::unordered_map<std::string_view, TypePtr> simple = {
        {"Null", arrow::null()},
        {"Boolean", arrow::boolean()},
        {"Int8", arrow::int8()},
        {"Int16", arrow::int16()},
        {"Int32", arrow::int32()},
        {"Int64", arrow::int64()},
        {"UInt8", arrow::uint8()},
        {"UInt16", arrow::uint16()},
        {"UInt32", arrow::uint32()},
        {"UInt64", arrow::uint64()},
        {"Float16", arrow::float16()},
        {"Float32", arrow::float32()},
        {"Float64", arrow::float64()},
        {"Utf8", arrow::utf8()},
        {"LargeUtf8", arrow::large_utf8()},
        {"Utf8View", arrow::utf8_view()},
        {"Binary", arrow::binary()},
        {"LargeBinary", arrow::large_binary()},
        {"BinaryView", arrow::binary_view()},
        {"Date32", arrow::date32()},
        {"Date64", arrow::date64()},
    };
    const auto name = word();
    if (name.empty()) return fail("expected a type name");
    if (auto it = simple.find(name); it != simple.end()) return it->second;
    RETURN_NOT_OK(expect('('));
    ARROW_ASSIGN_OR_RAISE(auto type, parameterised(name));
    RETURN_NOT_OK(expect(')'));
    return type;
  }

  // Reads only what lies between the parentheses; the caller consumes both of them. Every branch
  // returns, and a name that no branch matches fails as an unknown type name.
  Result<TypePtr> parameterised(std::string_view name) {
    if (name == "Timestamp") {
      ARROW_ASSIGN_OR_RAISE(auto unit, time_unit());
      RETURN_NOT_OK(expect(','));
      // Here None gives a timestamp without zone, while Some takes a quoted zone in its own
      // parentheses. For example, Timestamp(Nanosecond, Some("UTC")) carries zone UTC.
      const auto tz = word();
      if (tz == "None") return arrow::timestamp(unit);
      if (tz != "Some") return fail("expected None or Some");
      RETURN_NOT_OK(expect('('));
      ARROW_ASSIGN_OR_RAISE(auto zone, string_literal());
      RETURN_NOT_OK(expect(')'));
      return arrow::timestamp(unit, std::move(zone));
    }
    if (name == "Time32") {
      ARROW_ASSIGN_OR_RAISE(auto unit, time_unit());
      return arrow::time32(unit);
    }
    if (name == "Time64") {
      ARROW_ASSIGN_OR_RAISE(auto unit, time_unit());
      return arrow::time64(unit);
    }
    if (name == "Duration") {
      ARROW_ASSIGN_OR_RAISE(auto unit, time_unit());
      return arrow::duration(unit);
    }
    if (name == "Interval") {
      const auto kind = word();
      if (kind == "YearMonth") return arrow::month_interval();
      if (kind == "DayTime") return arrow::day_time_interval();
      if (kind == "MonthDayNano") return arrow::month_day_nano_interval();
      return fail("expected an interval kind");
    }
    if (name == "FixedSizeBinary") {
      ARROW_ASSIGN_OR_RAISE(auto width, integer());
      // The range is checked before narrowing to int32, so a width that only fits in 64 bits fails
      // here instead of wrapping.
      if (width < 0 || width > INT32_MAX) return fail("invalid byte width");
      return arrow::fixed_size_binary(static_cast<std::int32_t>(width));
    }
    if (name == "Decimal32" || name == "Decimal64" || name == "Decimal128" || name == "Decimal256") {
      ARROW_ASSIGN_OR_RAISE(auto precision, integer());
      RETURN_NOT_OK(expect(','));
      ARROW_ASSIGN_OR_RAISE(auto scale, integer());
      // Both values are checked before narrowing to int32. Whether the precision suits the decimal
      // width is left to Make, and its error is returned unchanged.
      if (precision < 0 || precision > INT32_MAX || scale < INT32_MIN || scale > INT32_MAX) {
        return fail("invalid precision or scale");
      }
      const auto p = static_cast<std::int32_t>(precision);
      const auto s = static_cast<std::int32_t>(scale);
      if (name == "Decimal32") return arrow::Decimal32Type::Make(p, s);
      if (name == "Decimal64") return arrow::Decimal64Type::Make(p, s);
      if (name == "Decimal128") return arrow::Decimal128Type::Make(p, s);
      return arrow::Decimal256Type::Make(p, s);
    }
    // The four list kinds share one child form. A bare child becomes the nullable field named
    // item.
    if (name == "List" || name == "LargeList" || name == "ListView" || name == "LargeListView") {
      ARROW_ASSIGN_OR_RAISE(auto item, child_field("item", true));
      if (name == "List") return arrow::list(std::move(item));
      if (name == "LargeList") return arrow::large_list(std::move(item));
      if (name == "ListView") return arrow::list_view(std::move(item));
      return arrow::large_list_view(std::move(item));
    }
    if (name == "FixedSizeList") {
      ARROW_ASSIGN_OR_RAISE(auto item, child_field("item", true));
      RETURN_NOT_OK(expect(','));
      ARROW_ASSIGN_OR_RAISE(auto size, integer());
      if (size < 0 || size > INT32_MAX) return fail("invalid list size");
      return arrow::fixed_size_list(std::move(item), static_cast<std::int32_t>(size));
    }
    // Struct() with nothing inside gives a struct with no fields. Otherwise members are
    // comma-separated, and only the named form "name": Type is accepted.
    if (name == "Struct") {
      arrow::FieldVector fields;
      skip_space();
      if (pos_ < text_.size() && text_[pos_] != ')') {
        do {
          ARROW_ASSIGN_OR_RAISE(auto field, named_field());
          fields.push_back(std::move(field));
        } while (accept(','));
      }
      return arrow::struct_(std::move(fields));
    }
    // A bare key defaults to a non-nullable field named key, and a bare value to a nullable field
    // named value. The pair is wrapped in a non-nullable struct field named entries. An optional
    // trailing sorted marks the keys as sorted.
    if (name == "Map") {
      ARROW_ASSIGN_OR_RAISE(auto key, child_field("key", false));
      RETURN_NOT_OK(expect(','));
      ARROW_ASSIGN_OR_RAISE(auto item, child_field("value", true));
      bool sorted = false;
      if (accept(',')) {
        if (word() != "sorted") return fail("expected sorted");
        sorted = true;
      }
      return arrow::MapType::Make(arrow::field("entries", arrow::struct_({std::move(key), std::move(item)}), false),
                                  sorted);
    }
    // Each member is written as code: named field, for example 0: "a": Int64. Codes must lie in
    // 0..127 to fit int8, and they stay paired with their fields in the order written.
    if (name == "SparseUnion" || name == "DenseUnion") {
      arrow::FieldVector fields;
      std::vector<std::int8_t> codes;
      skip_space();
      if (pos_ < text_.size() && text_[pos_] != ')') {
        do {
          ARROW_ASSIGN_OR_RAISE(auto code, integer());
          if (code < 0 || code > 127) return fail("invalid type code");
          RETURN_NOT_OK(expect(':'));
          ARROW_ASSIGN_OR_RAISE(auto field, named_field());
          codes.push_back(static_cast<std::int8_t>(code));
          fields.push_back(std::move(field));
        } while (accept(','));
      }
      if (name == "SparseUnion") return arrow::SparseUnionType::Make(std::move(fields), std::move(codes));
      return arrow::DenseUnionType::Make(std::move(fields), std::move(codes));
    }
    // Index and value are full types, each read through parse_type so the depth bound applies. An
    // optional trailing ordered sets the ordered flag.
    if (name == "Dictionary") {
      ARROW_ASSIGN_OR_RAISE(auto index, parse_type());
      RETURN_NOT_OK(expect(','));
      ARROW_ASSIGN_OR_RAISE(auto value, parse_type());
      bool ordered = false;
      if (accept(',')) {
        if (word() != "ordered") return fail("expected ordered");
        ordered = true;
      }
      return arrow::DictionaryType::Make(std::move(index), std::move(value), ordered);
    }
    if (name == "RunEndEncoded") {
      ARROW_ASSIGN_OR_RAISE(auto run_end, parse_type());
      RETURN_NOT_OK(expect(','));
      ARROW_ASSIGN_OR_RAISE(auto value, parse_type());
      // The run end type is checked before construction, so an unsuitable one fails with this
      // parser's message and position.
      if (!arrow::RunEndEncodedType::RunEndTypeValid(*run_end)) return fail("invalid run end type");
      return arrow::run_end_encoded(std::move(run_end), std::move(value));
    }
    // The name is looked up in Arrow's extension type registry. A name that is not registered
    // fails here. A registered name hands the storage type and serialized text to that type's
    // Deserialize, whose result is returned as is.
    if (name == "Extension") {
      ARROW_ASSIGN_OR_RAISE(auto ext_name, string_literal());
      RETURN_NOT_OK(expect(','));
      ARROW_ASSIGN_OR_RAISE(auto storage, parse_type());
      RETURN_NOT_OK(expect(','));
      ARROW_ASSIGN_OR_RAISE(auto serialized, string_literal());
      auto ext = arrow::GetExtensionType(ext_name);
      if (!ext) return fail(concat("unknown extension type ", ext_name));
      return ext->Deserialize(std::move(storage), serialized);
    }
    return fail(concat("unknown type name ", name));
  }

  // A view, not a copy: the text must outlive the parser. parse_type ensures this by using the
  // parser within a single expression.
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// Builds a fresh parser for each call, so no position or depth carries over between calls.
arrow::Result<std::shared_ptr<arrow::DataType>> parse_type(std::string_view text) {
  return TypeParser(text).parse_all();
}

}  // namespace velkar_arrow
