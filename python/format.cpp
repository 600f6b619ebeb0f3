#include "python/format.hpp"

#include <arrow/pretty_print.h>

#include <sstream>

namespace velkar_py {

std::string format_values(const arrow::Array& array, int limit) {
  arrow::PrettyPrintOptions options;
  options.indent = 0;
  options.window = limit / 2;
  options.container_window = limit / 2;
  options.skip_new_lines = true;
  options.null_rep = "null";
  options.array_delimiters.open = "[";
  options.array_delimiters.close = "]";
  options.array_delimiters.element = ", ";
  std::ostringstream out;
  if (!arrow::PrettyPrint(array, options, &out).ok()) return "[...]";
  return out.str();
}

}  // namespace velkar_py
