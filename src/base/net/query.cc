/*
 * Parses a query string into a sorted multi-map of decoded keys and values, and encodes such a map
 * back with QueryEscape.
 */
#include "base/net/query.h"

#include <utility>

#include "base/net/escape.h"

namespace thrum::net {

Values ParseQuery(std::string_view query, Error* first_error) {
  Values values;
  while (!query.empty()) {
    size_t sep = query.find_first_of("&;");
    std::string_view pair = query.substr(0, sep);
    query = sep == std::string_view::npos ? std::string_view() : query.substr(sep + 1);
    // Empty pairs from "&&" or a trailing separator are skipped.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    Error err = key.err ? key.err : value.err;
    if (err) {
      // Only the first error is kept: an already set *first_error is not overwritten.
      if (first_error && !*first_error) *first_error = err;
      continue;
    }
    values[std::move(key.value)].push_back(std::move(value.value));
  }
  return values;
}

std::string EncodeQuery(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string escaped_key = QueryEscape(key);
    for (const std::string& value : list) {
      // The separator goes before every pair but the first, so a key with no values writes
      // nothing.
      if (!out.empty()) out.push_back('&');
      out.append(escaped_key).append("=").append(QueryEscape(value));
    }
  }
  return out;
}

}  // namespace thrum::net
