#pragma once

#include <arrow/array.h>

#include <string>

namespace velkar_py {

// "[a, b, c]" with Arrow's display of each element (null as null); more
// than `limit` elements show the first and last limit/2 around "...".
std::string format_values(const arrow::Array& array, int limit = 10);

}  // namespace velkar_py
