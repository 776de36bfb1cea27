/*
 * Returns the current working directory, retrying getcwd with a buffer doubled from 4096 bytes
 * while it reports ERANGE.
 */
#include "base/settings/system_linux.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/file/file.h"

namespace thrum::settings {

Result<std::string> WorkingDirectory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // Any other errno, or ERANGE once the buffer has reached 1 MiB, ends the loop with the error.
    if (errno != ERANGE || buf.size() >= (1u << 20)) {
      return {"", Error::New("getcwd: " + file::ErrnoText(errno))};
    }
    buf.resize(buf.size() * 2);
  }
  return {std::string(buf.data()), Error()};
}

}  // namespace thrum::settings
