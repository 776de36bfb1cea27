// `thrum start` in a hostile setting: closed standard descriptors, limits on
// threads and memory, an unprivileged user.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

size_t BeatCount(const Record& record) { return RequestsTo(record, kUsagePath).size(); }

std::string FdTarget(pid_t pid, int fd) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? "(" + ec.message() + ")" : target.string();
}

constexpr char kMetricsMatch[] = "msg=\"usage is above the threshold\"";
constexpr char kProcessMatch[] = "msg=\"Found a process match\"";

// A user id that no process on the machine has, so that a limit on the number of
// processes counts the agent's threads alone.
std::string UnusedUid() { return std::to_string(200000 + getpid() % 100000); }

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

class HostileStartE2eTest : public AgentTest {
 protected:
  // Sets `launch` to run the agent as a user without privileges (setpriv), from
  // a copy that user can reach; or returns why it cannot.
  std::string UnprivilegedLaunch(Launch* launch) {
    if (geteuid() != 0) return "needs root to start the agent as another user";
    const std::string setpriv = FindProgram("setpriv");
    if (setpriv.empty()) return "setpriv is not installed";
    std::string why;
    launch->binary = AgentBinaryForAnyUser(&why);
    if (launch->binary.empty()) return why;
    // The agent reads its home and working directories.
    std::filesystem::permissions(
        home(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    std::filesystem::permissions(work(), std::filesystem::status(home()).permissions());
    const std::string id = UnusedUid();
    launch->wrapper = {setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    return "";
  }

  // Runs the agent with both loops as `launch` says and checks that it either
  // runs with both loops (each logs its first match), or ends with status 1 and a
  // fatal text that names what could not go on, written last. True for the
  // fatal end.
  bool RunsWholeOrEndsClearly(const Launch& launch, const std::string& token,
                              const Vars& extra = {}) {
    Vars vars = StandinVars({{"THRUM_METRICS_MEMORY", "0"}, {"THRUM_PROCESS_CONDITION", token}});
    vars.insert(vars.end(), extra.begin(), extra.end());
    auto agent = StartAgentWith(launch, {"start"}, vars);
    if (!agent) {
      ADD_FAILURE() << "the agent did not start";
      return false;
    }
    const bool whole = agent->WaitForOutput(
        [](const std::string&, const std::string& err) {
          return err.find(kMetricsMatch) != std::string::npos &&
                 err.find(kProcessMatch) != std::string::npos;
        },
        kBound);
    const int status = whole ? agent->Stop() : agent->WaitExit(kBound).value_or(-1);
    const std::string err = agent->Stderr();
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
    EXPECT_EQ(err.find("Both channels closed"), std::string::npos) << err;
    if (whole) return false;
    if (status == 127 && err.find("error while loading shared libraries") != std::string::npos) {
      return false;  // too little memory for the dynamic loader: no agent code ran
    }
    EXPECT_EQ(status, 1) << err;
    // The fatal text last, or the lookup failed for want of memory, which ends
    // the agent as any failed lookup does.
    EXPECT_THAT(err, ::testing::AnyOf(
                         ::testing::ContainsRegex(
                             "(^|\n)(Cannot start the (metrics|process) (loop|watch)|"
                             "The (metrics|process) (loop|watch) failed|The agent failed|"
                             "cannot start the signal thread): "
                             "[^\n]+$"),
                         ::testing::EndsWith("msg=\"could not find rule for hostname web-1\"\n")));
    return true;
  }
};

// Started without standard input, output and error (as some supervisors do), the
// agent keeps its sockets off descriptors 0, 1 and 2, so no log line goes into an
// API connection. Bounded: a regression fails after kBound, it does not hang.
TEST_F(HostileStartE2eTest, ClosedStandardDescriptorsAreNeverTakenBySockets) {
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  auto agent = StartAgentWith(
      {.closed_fds = {0, 1, 2}}, {"start"},
      StandinVars({{"THRUM_METRICS_MEMORY", "0"}, {"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);

  // Both loops log a match and send a heartbeat in their first cycle.
  const Record record = WaitForRecord([](const Record& r) { return BeatCount(r) >= 2; });
  EXPECT_EQ(BeatCount(record), 2u);
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(FdTarget(agent->pid(), fd), "/dev/null") << fd;
  for (const RecordedRequest& r : record) {
    EXPECT_TRUE(r.path == kUsagePath || r.path == kLookupPath) << r.target;
  }
  Result<testutil::StandinStats> stats = standin().Stats();
  ASSERT_FALSE(stats.err);
  EXPECT_EQ(stats.value.requests, static_cast<int>(record.size()));
}

// With too few threads allowed, the agent ends with a clear text and status 1
// (never an abort); it never runs on with one loop missing. RLIMIT_NPROC does
// not bind root, so the agent runs as a user without privileges.
TEST_F(HostileStartE2eTest, AThreadLimitEndsTheAgentClearlyOrLetsItRunWhole) {
  Launch unprivileged;
  if (std::string why = UnprivilegedLaunch(&unprivileged); !why.empty()) GTEST_SKIP() << why;
  const std::string prlimit = FindProgram("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit is not installed";
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  int fatal = 0;
  for (int threads = 1; threads <= 6; ++threads) {
    SCOPED_TRACE("--nproc=" + std::to_string(threads));
    Launch launch = unprivileged;
    launch.wrapper.insert(launch.wrapper.end(),
                          {prlimit, "--nproc=" + std::to_string(threads), "--"});
    fatal += RunsWholeOrEndsClearly(launch, token);
  }
  EXPECT_GE(fatal, 1);  // one thread alone can never run the loops
}

// The same under limits on the address space, against an https API as in
// production: a thread's stack, a cycle's memory or the TLS library's set-up that
// cannot be had ends the agent with a clear text and status 1.
TEST_F(HostileStartE2eTest, AMemoryLimitEndsTheAgentClearlyOrLetsItRunWhole) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  const std::string prlimit = FindProgram("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit is not installed";
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  testutil::TempDir pki;
  auto started = testutil::Standin::Start({.tls_dir = pki.path()});
  ASSERT_FALSE(started.err) << started.err.message();
  const Vars tls = {{"THRUM_APIURL", started.value->TlsUrl("")},
                    {"SSL_CERT_FILE", started.value->ca_file()}};
  for (int mib : {24, 28, 32, 36, 40, 44, 48, 56, 64, 72, 128}) {
    SCOPED_TRACE("--as=" + std::to_string(mib) + "MiB");
    RunsWholeOrEndsClearly({.wrapper = {prlimit, "--as=" + std::to_string(mib << 20), "--"}}, token,
                           tls);
  }
}

// A process of another user is kept: the liveness probe's refusal for lack of
// permission does not drop it. The agent runs as a user without privileges and
// the decoy as root.
TEST_F(HostileStartE2eTest, AnUnprivilegedAgentMatchesAProcessOfRoot) {
  Launch unprivileged;
  if (std::string why = UnprivilegedLaunch(&unprivileged); !why.empty()) GTEST_SKIP() << why;
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  auto agent =
      StartAgentWith(unprivileged, {"start"}, StandinVars({{"THRUM_PROCESS_CONDITION", token}}));
  ASSERT_TRUE(agent);
  const std::string match = std::string("level=info ") + kProcessMatch + " Cmd=\"sleep " + token +
                            " 300\" exp=" + token + " pid=" + std::to_string(decoy->pid());
  EXPECT_TRUE(WaitForLog(*agent, [&](const std::vector<std::string>& lines) {
    return HasLine(lines, match);
  })) << agent->Stderr();
  EXPECT_EQ(BeatCount(WaitForRecord([](const Record& r) { return BeatCount(r) >= 1; })), 1u);
}

}  // namespace
}  // namespace thrum::e2e
