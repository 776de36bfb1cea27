// Typing of YAML scalars.
//
// The YAML library hands scalars over as text with a tag: "?" for a plain
// (unquoted) scalar, "!" for a quoted one, or an explicit tag such as
// "tag:yaml.org,2002:int". Plain scalars are typed by the YAML 1.2 core schema:
// null (~, null, Null, NULL, empty), booleans (true/True/TRUE, false/...),
// integers (decimal, 0o octal, 0x hexadecimal), floats (decimal with fraction or
// exponent, .inf, .nan), plus timestamps, which become Date values as written;
// anything else is a string. A decimal integer too large for 64 bits becomes a
// double; an octal or hexadecimal one stays a string.
#ifndef THRUM_BASE_SETTINGS_FORMATS_YAML_SCALAR_H_
#define THRUM_BASE_SETTINGS_FORMATS_YAML_SCALAR_H_

#include <string_view>

#include "base/settings/formats/value.h"

namespace thrum::settings::formats {

// Sets *out to the value of scalar `text` with tag `tag`. Returns false when an
// explicit core tag (!!int, !!float, !!bool, !!null, !!timestamp) names a type
// that `text` is not. Quoted scalars, !!str, !!binary and unknown tags give the
// text as a string.
bool ResolveYamlScalar(std::string_view tag, std::string_view text, Value* out);

}  // namespace thrum::settings::formats

#endif  // THRUM_BASE_SETTINGS_FORMATS_YAML_SCALAR_H_
