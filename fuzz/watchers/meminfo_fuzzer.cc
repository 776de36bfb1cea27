// Feeds arbitrary bytes to the meminfo parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metricswatcher/proc_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const thrum::metricswatcher::Memory m = thrum::metricswatcher::ParseMeminfo(content);
  // Every quantity is a whole number of KiB.
  if ((m.total | m.used | m.cached | m.free) % 1024 != 0) __builtin_trap();
  return 0;
}
