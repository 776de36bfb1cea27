/*
 * Maps each configuration type name to its reader and dispatches to that reader. Lookup is a
 * linear, exact, case-sensitive scan of kFormats, whose order is also the order SupportedTypes
 * reports. ParseConfig fills a fresh table and moves it into *out only on success, so a failed
 * parse leaves *out as it was.
 */
#include "base/settings/formats/formats.h"

#include <string>
#include <utility>

#include "base/settings/formats/readers.h"

namespace thrum::settings {
namespace {

using Reader = Error (*)(std::string_view, Table*);

// Several names share one reader, such as "yaml" and "yml".
struct Format {
  const char* type;
  Reader read;
};

// The search order of the file lookup: the first existing candidate wins.
constexpr Format kFormats[] = {
    {"json", formats::ReadJson},
    {"toml", formats::ReadToml},
    {"yaml", formats::ReadYaml},
    {"yml", formats::ReadYaml},
    {"properties", formats::ReadProperties},
    {"props", formats::ReadProperties},
    {"prop", formats::ReadProperties},
    {"hcl", formats::ReadHcl},
    {"dotenv", formats::ReadDotenv},
    {"env", formats::ReadDotenv},
    {"ini", formats::ReadIni},
};

const Format* Find(std::string_view type) {
  for (const Format& f : kFormats) {
    if (type == f.type) return &f;
  }
  return nullptr;
}

}  // namespace

const std::vector<std::string>& SupportedTypes() {
  // Built once, on first use; initialising a function-local static is thread-safe in C++.
  static const std::vector<std::string> kTypes = [] {
    std::vector<std::string> types;
    for (const Format& f : kFormats) types.emplace_back(f.type);
    return types;
  }();
  return kTypes;
}

bool IsSupportedType(std::string_view type) { return Find(type) != nullptr; }

Error ParseConfig(std::string_view type, std::string_view text, Table* out) {
  const Format* format = Find(type);
  if (format == nullptr) {
    return Error::New("unsupported configuration type \"" + std::string(type) + "\"");
  }
  Table table;
  if (Error err = format->read(text, &table)) return err;
  *out = std::move(table);
  return Error();
}

}  // namespace thrum::settings
