// Configuration file formats: each turns a file's text into a nested Table.
#ifndef THRUM_BASE_SETTINGS_FORMATS_FORMATS_H_
#define THRUM_BASE_SETTINGS_FORMATS_FORMATS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/settings/formats/value.h"

namespace thrum::settings {

// The supported configuration types (file extensions without the dot), in the
// order the file search tries them.
const std::vector<std::string>& SupportedTypes();

// True when `type` is one of SupportedTypes() (compared exactly, so "TOML" is not).
bool IsSupportedType(std::string_view type);

// Parses `text` as a file of the given supported type into *out (replacing it).
// On failure returns an error whose message is the format's reason (the caller
// adds "While parsing config: "), and *out is unspecified. Never crashes, hangs
// or reads out of bounds, whatever the input.
Error ParseConfig(std::string_view type, std::string_view text, Table* out);

}  // namespace thrum::settings

#endif  // THRUM_BASE_SETTINGS_FORMATS_FORMATS_H_
