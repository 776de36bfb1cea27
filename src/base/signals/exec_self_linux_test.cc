#include "base/signals/exec_self_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace thrum::signals {
namespace {

constexpr char kHelper[] = "ExecSelfTest.DISABLED_ReexecutedProgramCheck";
constexpr char kPidVar[] = "THRUM_EXEC_SELF_PID";
constexpr char kFdVar[] = "THRUM_EXEC_SELF_FD";
constexpr char kArgvVar[] = "THRUM_EXEC_SELF_ARGV";
constexpr char kArgv0[] = "renamed program";

// The command line of this process, NUL-separated as the kernel keeps it.
std::string OwnCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program that ExecSelfTest.KeepsPidArgumentsAndEnvironment re-executes: this
// test binary, told by the environment what to check. Disabled, so that only
// that test runs it.
// Ends with 42 when everything holds, another status naming the first failure.
// It never skips: a skip marker in the output of the test that re-executes it
// would make CTest count that test as skipped, failed or not.
TEST(ExecSelfTest, DISABLED_ReexecutedProgramCheck) {
  const char* pid = std::getenv(kPidVar);
  if (pid == nullptr) {
    // Re-executed without the environment it was given; run by hand, nothing to check.
    if (OwnCmdline().starts_with(kArgv0)) _exit(46);
    return;
  }
  if (std::atoi(pid) != getpid()) _exit(43);
  const std::string want_argv = std::getenv(kArgvVar);
  std::string argv = OwnCmdline();
  for (char& c : argv) c = c == '\0' ? '|' : c;
  if (argv != want_argv) _exit(44);
  // A descriptor that was open without close-on-exec did not survive.
  if (fcntl(std::atoi(std::getenv(kFdVar)), F_GETFD) != -1 || errno != EBADF) _exit(45);
  _exit(42);
}

// Re-executes this test binary to run ReexecutedProgramCheck.
[[noreturn]] void ReexecuteIntoCheck() {
  const int fd = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  const std::string filter = std::string("--gtest_filter=") + kHelper;
  Invocation invocation;
  invocation.argv = {kArgv0, filter, "--gtest_also_run_disabled_tests", ""};
  invocation.env = {
      std::string(kPidVar) + "=" + std::to_string(getpid()),
      std::string(kFdVar) + "=" + std::to_string(fd),
      std::string(kArgvVar) + "=" + kArgv0 + "|" + filter + "|--gtest_also_run_disabled_tests||",
  };
  const Error err = ExecSelf(invocation);
  std::fprintf(stderr, "%s\n", err.message().c_str());
  _exit(1);
}

TEST(ExecSelfTest, KeepsPidArgumentsAndEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReexecuteIntoCheck(), ::testing::ExitedWithCode(42), "");
}

TEST(ExecSelfTest, CurrentInvocationCopiesArgumentsAndEnvironment) {
  char a0[] = "thrum", a1[] = "start";
  char* argv[] = {a0, a1, nullptr};
  setenv("THRUM_EXEC_SELF_PROBE", "x y", 1);
  const Invocation got = CurrentInvocation(2, argv);
  unsetenv("THRUM_EXEC_SELF_PROBE");
  EXPECT_EQ(got.argv, (std::vector<std::string>{"thrum", "start"}));
  EXPECT_NE(std::find(got.env.begin(), got.env.end(), "THRUM_EXEC_SELF_PROBE=x y"), got.env.end());
}

}  // namespace
}  // namespace thrum::signals
