// The product-wide configuration pass.
//
// Every program of the product runs this pass once at start-up: it registers the
// product-wide defaults and reads a "vantrel.<type>" configuration file from the
// home directory, "/etc/vantrel" or the working directory. It prints
// "Using config file: <path>" when it read one, "Error while loading config <reason>"
// when the home directory cannot be found, and nothing when no file could be read.
// It never ends the process.
//
// It leaves the registry with the name "vantrel", the environment prefix "vantrel"
// ("." written "_", automatic lookup on) and the file layer of the vantrel file
// (empty if none was read); a program's own pass then builds on that state.
//
// Thread-safety: call on the main thread during start-up only.
#ifndef THRUM_CONFIG_CONFIG_H_
#define THRUM_CONFIG_CONFIG_H_

#include <string_view>

#include "base/settings/home.h"
#include "base/settings/registry.h"

namespace thrum::config {

// The pass over the process-wide registry and home directory lookup. With a
// non-empty `path` that file is read and no search takes place.
void InitConfigParsing(std::string_view path);

// The product's system-wide configuration directory.
inline constexpr char kSystemConfigDir[] = "/etc/vantrel";

// The same over the given registry, home directory lookup and system-wide
// directory (tests point it elsewhere).
void InitConfigParsing(settings::Registry& registry, const settings::HomeLookup& home,
                       std::string_view path, std::string_view system_dir = kSystemConfigDir);

// Registers the 40 product-wide defaults, in order, in the process-wide registry
// (or the given one).
void Initialize();
void Initialize(settings::Registry& registry);

}  // namespace thrum::config

#endif  // THRUM_CONFIG_CONFIG_H_
