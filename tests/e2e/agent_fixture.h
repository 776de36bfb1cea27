// The fixture of the end-to-end tests: the built `thrum` binary run as a child
// process against the local API stand-in, in a clean environment, a temporary
// home and a temporary working directory, beside "decoy" processes whose command
// strings the tests control.
#ifndef THRUM_TESTS_E2E_AGENT_FIXTURE_H_
#define THRUM_TESTS_E2E_AGENT_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/standin.h"
#include "testing/test_env.h"
#include "tests/e2e/child_process.h"

namespace thrum::e2e {

using testutil::RecordedRequest;
using Record = std::vector<RecordedRequest>;
using Vars = std::vector<std::pair<std::string, std::string>>;

// The bound of every wait for something the agent does within one cycle.
inline constexpr std::chrono::seconds kBound{20};
// How long a test watches for a request that must not come, such as a second
// heartbeat for one match: it would follow the first within milliseconds.
inline constexpr std::chrono::milliseconds kQuietWindow{300};
// The bound of a wait for the agent's next cycle (its pause is 30 s).
inline constexpr std::chrono::seconds kNextCycleBound{50};

inline constexpr char kUsagePath[] = "/internal/services/usage";
inline constexpr char kLookupPath[] = "/internal/services";

// The built agent: $THRUM_BINARY, else `thrum` beside the test binary.
std::string AgentBinary();

// The command that runs the agent: AgentBinary(), after the emulator (program
// and arguments) when the tests were built for another machine.
std::vector<std::string> AgentCommand();

// A word of letters and digits that no other process on the machine carries.
std::string UniqueToken();

// The log lines of `text`, each without its leading time field: for example
// `level=info msg="Starting process watch" exp=x`. The time field must be
// quoted RFC 3339 with whole seconds and an offset; a line without such a field
// is kept whole, so that a comparison shows it.
std::vector<std::string> LogLines(const std::string& text);

// `lines` without the process loop's error lines for processes that ended
// between the listing of the process table and the reading of their files
// ("open /proc/N/status: ..."): on a busy machine they come in any cycle.
std::vector<std::string> WithoutVanishedProcesses(const std::vector<std::string>& lines);

// The requests of `record` to `path` (without query).
Record RequestsTo(const Record& record, const std::string& path);

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override;

  testutil::Standin& standin() { return *standin_; }
  const std::string& home() const { return home_.path(); }
  const std::string& work() const { return work_.path(); }

  // The whole environment of an agent run: HOME, PATH and the sanitizer options
  // of the test run, then `vars` (a later name replaces an earlier one). No other
  // variable of the test reaches the agent: no THRUM_*, VANTREL_*, proxy or
  // SSL_CERT_* setting of the machine.
  std::vector<std::string> Environment(const Vars& vars) const;

  // The settings of a run against the stand-in (API URL, host name "web-1",
  // account "acc-1"), then `extra`.
  Vars StandinVars(const Vars& extra) const;

  // Starts `thrum` with `args` in work(). Fails the test if it cannot start.
  std::unique_ptr<ChildProcess> StartAgent(const std::vector<std::string>& args, const Vars& vars,
                                           bool held = false);

  // How StartAgentWith runs the agent.
  struct Launch {
    // A program (an absolute path) and its arguments put in front of the agent's
    // path and arguments, such as {"/usr/bin/prlimit", "--nproc=2"}.
    std::vector<std::string> wrapper{};
    // Descriptors closed in the child before it executes.
    std::vector<int> closed_fds{};
    // The agent's path; empty for AgentBinary().
    std::string binary{};
  };
  // Starts `thrum` with `args` in work() as `launch` says. Fails the test if it
  // cannot start.
  std::unique_ptr<ChildProcess> StartAgentWith(const Launch& launch,
                                               const std::vector<std::string>& args,
                                               const Vars& vars);

  // Starts `sleep 300` under the argv[0] `name`; its command string, as the
  // agent forms it, is "sleep <name> 300".
  std::unique_ptr<ChildProcess> StartDecoy(const std::string& name);

  // The stand-in's record now; fails the test if it cannot be read.
  Record CurrentRecord();

  // Polls the stand-in's record until `done` holds; the last record read.
  Record WaitForRecord(const std::function<bool(const Record&)>& done,
                       std::chrono::milliseconds timeout = kBound);

  // Lets kQuietWindow pass, for a request that must not come to show.
  static void LetQuietWindowPass();

  // Waits until the agent's log lines (time removed) satisfy `done`.
  static bool WaitForLog(const ChildProcess& agent,
                         const std::function<bool(const std::vector<std::string>&)>& done,
                         std::chrono::milliseconds timeout = kBound);

  // Writes `content` to `path`.
  static void WriteFile(const std::string& path, const std::string& content);

  // The path of a copy of the agent that any user may execute, for a test that
  // runs it as another user: the build tree may lie below a directory only its
  // owner can enter (a clone in root's home, which Debian makes 0700). The copy
  // lies in a new directory under $TMPDIR, removed with the test. "" with the
  // reason in *why when a directory on that way is closed to other users too.
  std::string AgentBinaryForAnyUser(std::string* why);

 private:
  std::unique_ptr<testutil::Standin> standin_;
  testutil::TempDir home_;
  testutil::TempDir work_;
  std::unique_ptr<testutil::TempDir> shared_bin_;  // made by AgentBinaryForAnyUser
};

// A child of this process that has ended under the name `name` (at most 15
// bytes, the kernel's limit) and is not reaped until the object goes: a zombie,
// with an empty command line. pid() is -1 when it could not be made.
class Zombie {
 public:
  explicit Zombie(const std::string& name);
  Zombie(const Zombie&) = delete;
  Zombie& operator=(const Zombie&) = delete;
  ~Zombie();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The absolute path of `program` found on PATH, or "" when it is not there.
std::string FindProgram(const std::string& program);

// Whether `lines` holds `line` exactly `n` times.
bool HasLine(const std::vector<std::string>& lines, const std::string& line, int n = 1);

}  // namespace thrum::e2e

#endif  // THRUM_TESTS_E2E_AGENT_FIXTURE_H_
