// Feeds arbitrary bytes to the status-file name parser and the process
// directory's entry parser.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "processwatcher/proc_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view status(reinterpret_cast<const char*>(data), size);
  const std::string_view name = thrum::processwatcher::StatusName(status);
  // The name is a view into the input.
  const std::less_equal<const char*> le;
  if (!name.empty() && !(le(status.data(), name.data()) &&
                         le(name.data() + name.size(), status.data() + status.size()))) {
    __builtin_trap();
  }
  if (const auto pid = thrum::processwatcher::ParsePid(status)) {
    if (status.empty()) __builtin_trap();
  }
  return 0;
}
