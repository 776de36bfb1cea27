// A lexical pre-check of TOML text: finds dotted keys with too many parts.
#ifndef THRUM_BASE_SETTINGS_FORMATS_TOML_KEYS_H_
#define THRUM_BASE_SETTINGS_FORMATS_TOML_KEYS_H_

#include <string_view>

#include "base/error.h"

namespace thrum::settings::formats {

// Returns an error naming the line when a run of key parts joined by "." (bare
// words or quoted strings, with blanks allowed around the dots, as in a key, a
// [table] header or an inline table) has more than `max_parts` parts. Strings and
// comments are skipped as TOML defines them, so only runs the TOML parser can see
// as keys are counted; numbers and dates count too but have at most two parts.
Error CheckTomlKeyDepth(std::string_view text, int max_parts);

}  // namespace thrum::settings::formats

#endif  // THRUM_BASE_SETTINGS_FORMATS_TOML_KEYS_H_
