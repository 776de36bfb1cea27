// The readers behind ParseConfig, one per file format, and the limits they share.
//
// Each reader turns the whole text of one file into a nested Table, keeping keys as
// the file writes them. On failure it returns an error whose message is the reason,
// usually starting with the place ("line 3: ...", "line 3, column 7: ..."), and
// leaves *out unspecified. No reader keeps state between calls; all are safe to
// call from several threads at once.
#ifndef THRUM_BASE_SETTINGS_FORMATS_READERS_H_
#define THRUM_BASE_SETTINGS_FORMATS_READERS_H_

#include <string_view>

#include "base/error.h"
#include "base/settings/formats/value.h"

namespace thrum::settings::formats {

// The deepest nesting of tables and lists any reader accepts. Real configuration
// files stay far below it; the bound keeps recursion (parsing, copying and
// destroying values) within a small, fixed amount of stack.
inline constexpr int kMaxDepth = 100;

// A JSON object (RFC 8259).
Error ReadJson(std::string_view text, Table* out);

// A TOML document.
Error ReadToml(std::string_view text, Table* out);

// The first document of a YAML stream; it must be a mapping (or empty).
Error ReadYaml(std::string_view text, Table* out);

// Java properties: string values, keys split at "." into nested tables.
Error ReadProperties(std::string_view text, Table* out);

// HCL version 1.
Error ReadHcl(std::string_view text, Table* out);

// dotenv NAME=VALUE lines: flat string values under the names as written.
Error ReadDotenv(std::string_view text, Table* out);

// INI sections: one table per section, keys before any section in "DEFAULT".
Error ReadIni(std::string_view text, Table* out);

}  // namespace thrum::settings::formats

#endif  // THRUM_BASE_SETTINGS_FORMATS_READERS_H_
