/*
 * One death test closes descriptors in a child process, calls EnsureStandardDescriptors and checks
 * through /proc/self/fd that each closed one now names /dev/null with the right access mode, that
 * open standard output is untouched and that 0 is not close-on-exec; then it closes 1 and repeats.
 * Exit code 0 means every check held.
 */
#include "cmd/descriptors_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace thrum::cmd {
namespace {

// True only when the descriptor's /proc link names /dev/null and its access mode equals access.
bool IsDevNull(int fd, int access) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return !ec && target == "/dev/null" && (fcntl(fd, F_GETFL) & O_ACCMODE) == access;
}

// Run in a child process, so that the test's own descriptors stay as they are.
TEST(StandardDescriptorsDeathTest, ClosedOnesGetDevNull) {
  EXPECT_EXIT(
      {
        close(0);
        close(2);
        const int out_flags = fcntl(1, F_GETFL);
        const bool ok = !EnsureStandardDescriptors() && IsDevNull(0, O_RDONLY) &&
                        IsDevNull(2, O_WRONLY) && fcntl(1, F_GETFL) == out_flags &&
                        (fcntl(0, F_GETFD) & FD_CLOEXEC) == 0;
        close(1);
        const bool all = ok && !EnsureStandardDescriptors() && IsDevNull(1, O_WRONLY);
        std::_Exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace thrum::cmd
