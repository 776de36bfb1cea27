// Feeds arbitrary bytes to the /proc/stat first-line parser and the share
// computation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metricswatcher/proc_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using thrum::metricswatcher::CpuCounters;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two snapshots: the input split at its first newline.
  const size_t nl = text.find('\n');
  const auto first = thrum::metricswatcher::ParseStatLine(text.substr(0, nl), "/proc/stat");
  const auto second = thrum::metricswatcher::ParseStatLine(
      nl == std::string_view::npos ? text : text.substr(nl + 1), "/proc/stat");
  if (first.err || second.err) return 0;
  const thrum::metricswatcher::CPU cpu =
      thrum::metricswatcher::CpuBetween(first.value, second.value);
  (void)cpu.usage();
  return 0;
}
