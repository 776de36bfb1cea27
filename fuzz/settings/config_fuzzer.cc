// Feeds arbitrary bytes to one configuration format's reader. The format is
// chosen at build time (THRUM_FUZZ_CONFIG_TYPE), one fuzzer binary per format.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/settings/formats/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  thrum::settings::Table table;
  // Only crashes and sanitizer reports matter here; a parse error is an answer.
  const thrum::Error err = thrum::settings::ParseConfig(
      THRUM_FUZZ_CONFIG_TYPE, std::string_view(reinterpret_cast<const char*>(data), size), &table);
  static_cast<void>(err);
  return 0;
}
