#include "base/log/stderr_linux.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace thrum::log::internal {

bool StderrIsTerminal() {
  termios attributes;
  return tcgetattr(STDERR_FILENO, &attributes) == 0;
}

void WriteStderr(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(STDERR_FILENO, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace thrum::log::internal
