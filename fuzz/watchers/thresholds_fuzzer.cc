// Feeds arbitrary bytes to the memory size and CPU number parsers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metricswatcher/thresholds.h"

// A parsed size must not be negative and a parsed number must be finite; on failure the error must
// carry a message, checking the size's error first when both fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = thrum::metricswatcher::ParseSize(text);
  if (!bytes.err && bytes.value < 0) __builtin_trap();
  const auto number = thrum::metricswatcher::ParseNumber(text);
  if (!number.err && !std::isfinite(number.value)) __builtin_trap();
  if ((bytes.err || number.err) && (bytes.err ? bytes.err : number.err).message().empty()) {
    __builtin_trap();
  }
  return 0;
}
