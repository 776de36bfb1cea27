// The thrum-check executable: everything happens in check::Main.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Colour is used only when standard output is a terminal; piped or redirected output gets plain
  // text.
  return thrum::check::Main(args, std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1,
                            thrum::check::RunCheck);
}
