// Feeds arbitrary bytes to the command-line joiner and the long-name rule. The
// first byte sets how much of the rest is the status name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "processwatcher/proc_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t name_size = data[0] % 32 < rest.size() ? data[0] % 32 : rest.size();
  const std::string_view name = rest.substr(0, name_size);
  const std::string_view cmdline = rest.substr(name_size);

  std::string cmd(thrum::processwatcher::FullName(name, cmdline));
  cmd.push_back(' ');
  const size_t head = cmd.size();
  thrum::processwatcher::AppendCommandLine(cmdline, &cmd);
  const std::string_view joined = std::string_view(cmd).substr(head);
  // Arguments are joined by single spaces and never carry their NUL ends.
  if (joined.find('\0') != std::string_view::npos || joined.size() > cmdline.size()) {
    __builtin_trap();
  }
  return 0;
}
