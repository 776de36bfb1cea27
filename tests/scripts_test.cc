// The test and release scripts that guard the others: scripts/ctest-checked,
// which fails a run with a skip nobody expects, and the booted tests' clean-up,
// which must signal only the processes it started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/settings/test_util.h"
#include "tests/e2e/child_process.h"

namespace thrum {
namespace {

using settings::testing::TempDir;

struct ScriptRun {
  int status = -1;
  std::string out, err;
};

// Runs `argv` with the test's PATH, bounded; its status and output.
ScriptRun RunScript(std::vector<std::string> argv) {
  e2e::ChildOptions options;
  options.program = argv.front();
  options.argv = std::move(argv);
  const char* path = std::getenv("PATH");
  options.env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "LC_ALL=C.UTF-8"};
  auto child = e2e::ChildProcess::Start(options);
  if (child.err) return {-1, "", child.err.message()};
  ScriptRun run;
  const std::optional<int> status = child.value->WaitExit(std::chrono::seconds(60));
  run.status = status ? *status : child.value->Stop();
  run.out = child.value->Stdout();
  run.err = child.value->Stderr();
  return run;
}

std::string Source(const char* rel) { return std::string(THRUM_SOURCE_DIR) + "/" + rel; }

// A CTest tree of its own: tests that exit 77 are reported as skipped.
std::string FakeCTestTree(const TempDir& dir, const std::vector<std::string>& skips,
                          bool with_failure) {
  std::string file = "add_test(Fake.Passes \"/bin/sh\" \"-c\" \"exit 0\")\n";
  for (const std::string& name : skips) {
    file += "add_test([=[" + name + "]=] \"/bin/sh\" \"-c\" \"exit 77\")\n";
    file += "set_tests_properties([=[" + name + "]=] PROPERTIES SKIP_RETURN_CODE 77)\n";
  }
  if (with_failure) file += "add_test(Fake.Fails \"/bin/sh\" \"-c\" \"exit 1\")\n";
  dir.Write("tree/CTestTestfile.cmake", file);
  return dir / "tree";
}

TEST(CtestCheckedTest, FailsOnASkipThatIsNotListed) {
  // Listed in scripts/expected-skips for every run.
  const std::string listed = "CheckTest.UnreadableConfigurationIsAWarningWithTheRemedy";
  const struct {
    const char* name;
    std::vector<std::string> skips;
    bool with_failure;
    bool passes;
    const char* says;
  } cases[] = {
      {"only a listed skip", {listed}, false, true, "ctest-checked: skipped, as expected: "},
      {"a listed and an unlisted skip",
       {listed, "Fake.Unlisted"},
       false,
       false,
       "ctest-checked: UNEXPECTED SKIP: Fake.Unlisted (not in scripts/expected-skips for native)"},
      {"a failing test", {listed}, true, false, "Fake.Fails"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ScriptRun run = RunScript(
        {Source("scripts/ctest-checked"), "native", FakeCTestTree(dir, c.skips, c.with_failure)});
    EXPECT_EQ(run.status == 0, c.passes) << run.out << run.err;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out << run.err;
  }
}

// booted_cleanup signals the container's systemd only while its pid still names
// the process found at boot, and the servers only while they are children of the
// script: an ended process's pid may be another's by then.
TEST(BootedCleanupTest, SignalsOnlyItsOwnProcesses) {
  TempDir dir;
  const std::string script = R"sh(
set -u
test_name=cleanup-test
source "$1/packaging/booted-debian.sh"
gone() { [ -z "$(proc_fields "$1")" ]; }
# Another's process: a child of a child.
( sleep 60 & echo $! >"$2/other"; wait ) &
holder=$!
until [ -s "$2/other" ]; do sleep 0.05; done
other=$(cat "$2/other")
sleep 60 & leader=$!
leader_start=$(proc_start "$leader")
sleep 60 & server_pids=($!)
standin_pid=$other
booted_cleanup
gone "$leader" && echo "leader: ended"
gone "${server_pids[0]}" && echo "server: ended"
gone "$other" || echo "another's process as the stand-in: left alone"
leader=$other leader_start=1 server_pids=() standin_pid=
booted_cleanup
gone "$other" || echo "another's process as the leader: left alone"
kill "$other"
wait "$holder"
)sh";
  const ScriptRun run = RunScript(
      {"/bin/bash", "-c", script, "cleanup-test", std::string(THRUM_SOURCE_DIR), dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "leader: ended\n"
            "server: ended\n"
            "another's process as the stand-in: left alone\n"
            "another's process as the leader: left alone\n");
}

}  // namespace
}  // namespace thrum
