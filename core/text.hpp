// Message building without <format> (not in every supported libstdc++).
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace velkar {

namespace detail {
inline void append(std::string& out, std::string_view s) { out.append(s); }
inline void append(std::string& out, const char* s) { out.append(s); }
inline void append(std::string& out, const std::string& s) { out.append(s); }
template <std::integral I>
void append(std::string& out, I value) {
  out.append(std::to_string(value));
}
}  // namespace detail

// Joins text pieces and integers (in plain decimal) into one string.
template <class... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  (detail::append(out, parts), ...);
  return out;
}

}  // namespace velkar
