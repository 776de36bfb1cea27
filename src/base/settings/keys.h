// Key helpers shared by the registry's files.
#ifndef THRUM_BASE_SETTINGS_KEYS_H_
#define THRUM_BASE_SETTINGS_KEYS_H_

#include <string>
#include <string_view>
#include <vector>

namespace thrum::settings {

// The parts of `key` between dots; "a..b" gives "a", "", "b".
std::vector<std::string> SplitKey(std::string_view key);
// The parts [begin, end) of `parts` joined by dots.
std::string JoinKey(const std::vector<std::string>& parts, size_t begin, size_t end);

}  // namespace thrum::settings

#endif  // THRUM_BASE_SETTINGS_KEYS_H_
