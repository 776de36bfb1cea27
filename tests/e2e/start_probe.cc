// A library that the start-up signal test preloads into the agent. Its
// constructor runs once the loader has mapped and relocated every library,
// before the program's static objects and main: it marks that moment with one
// line on standard error, so that the test can send a signal into the agent's
// own start-up.
#include <unistd.h>

namespace {

[[gnu::constructor]] void MarkStart() {
  constexpr char kLine[] = "start-probe\n";
  const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  (void)written;
}

}  // namespace
