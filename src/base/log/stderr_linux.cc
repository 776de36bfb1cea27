/*
 * Tells whether descriptor 2 matches the device:inode pair in JOURNAL_STREAM, comparing it with
 * fstat. Also tells whether descriptor 2 is a terminal.
 */
#include "base/log/stderr_linux.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/log/log.h"

namespace thrum::log {
namespace {

// Reads one decimal number that fills all of `text`.
bool ParseDecimal(std::string_view text, std::uint64_t* out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // from_chars takes no sign, blank or value past 64 bits. The end check rejects trailing text
  // such as 12x.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

bool StderrIsJournal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  const std::string_view stream(value);
  const size_t colon = stream.find(':');
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Only the first colon splits the pair, so a second colon lands in the inode text and fails its
  // parse.
  if (colon == std::string_view::npos || !ParseDecimal(stream.substr(0, colon), &device) ||
      !ParseDecimal(stream.substr(colon + 1), &inode)) {
    return false;
  }
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

namespace internal {

bool StderrIsTerminal() {
  termios attributes;
  return tcgetattr(STDERR_FILENO, &attributes) == 0;
}

}  // namespace internal
}  // namespace thrum::log
