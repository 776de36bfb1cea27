// Keys of the configuration file and THRUM_ variables that are none of the six
// settings, with the closest known name when one is near.
#ifndef THRUM_CHECK_UNKNOWN_KEYS_H_
#define THRUM_CHECK_UNKNOWN_KEYS_H_

#include <string>
#include <vector>

#include "base/settings/registry.h"
#include "check/check.h"

namespace thrum::check {

// The closest of `known` to `word`, ASCII case ignored, when it is a likely
// misspelling: within a small edit distance, or one of the two a dotted suffix
// of the other ("memory" and "metrics.memory", "default.apiurl" and "apiURL").
// "" when none is near.
std::string Suggest(const std::string& word, const std::vector<std::string>& known);

// The unknown keys of the file layer in force and the unknown THRUM_ variables
// among `env_names`. The keys of the program's own file are all reported; those
// of the product-wide file (when its contents are in force) only when they are
// no product-wide setting and lie near one of the six, since the rest belong to
// other programs. Variables are matched by ASCII upper case of their prefix, so
// "thrum_apiurl" is reported too (it is not read).
std::vector<UnknownKey> FindUnknownKeys(const settings::Registry& registry,
                                        const std::vector<std::string>& env_names);

// The names of the process's environment variables.
std::vector<std::string> ProcessEnvNames();

}  // namespace thrum::check

#endif  // THRUM_CHECK_UNKNOWN_KEYS_H_
