/*
 * Splits dotted keys into parts and joins runs of parts back into keys. Empty parts are kept, so
 * joining every part of a split gives the original key back.
 */
#include "base/settings/keys.h"

#include <algorithm>

namespace thrum::settings {

std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    // When no dot remains, npos as the length takes the rest of the key.
    parts.emplace_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::string JoinKey(const std::vector<std::string>& parts, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace thrum::settings
