// `thrum start` with standard output or standard error a full pipe that nobody
// reads (a stalled journal, a log driver that blocks): every heartbeat still
// goes out, every end of the process keeps its bound, and once the pipe is read
// the lines that were written come in order, with one line for those dropped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using ::testing::HasSubstr;

// The bound of an end of the process with a full stream: its own bound is half
// a second; a write that blocks waits for good.
constexpr std::chrono::seconds kEndBound{5};

constexpr char kDroppedLine[] =
    R"(level=warning msg="Log lines were dropped: standard error could not take them" dropped=)";

// A pipe whose buffer is full and that nobody reads until the test says so.
class FullPipe {
 public:
  explicit FullPipe(bool full = true) {
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    if (full) Fill();
  }
  ~FullPipe() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  int write_fd() const { return fds_[1]; }

  // Fills what room is left. The flag belongs to the open pipe, which the agent
  // shares: it is blocking again before this returns.
  void Fill() {
    fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, '.');
    while (write(fds_[1], chunk.data(), chunk.size()) > 0) {
    }
    const std::string byte(1, '.');
    while (write(fds_[1], byte.data(), 1) > 0) {
    }
    fcntl(fds_[1], F_SETFL, 0);
  }

  // Reads the pipe, the filler left out, until `done` holds for what came or
  // kBound passed.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::string got;
    char buf[65536];
    while (!done(got) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds_[0], POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const ssize_t n = read(fds_[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      got.erase(0, got.find_first_not_of('.'));  // all of it while only filler came
    }
    return got;
  }

 private:
  int fds_[2] = {-1, -1};
};

class FullStreamE2eTest : public AgentTest {
 protected:
  // Starts the agent with standard output or error (`stdout_full`) on `pipe`.
  std::unique_ptr<ChildProcess> StartOnPipe(const FullPipe& pipe, bool stdout_full,
                                            const std::vector<std::string>& args,
                                            const Vars& vars) {
    ChildOptions options{.program = AgentBinary(),
                         .argv = {AgentBinary()},
                         .env = Environment(StandinVars(vars)),
                         .cwd = work()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    (stdout_full ? options.stdout_fd : options.stderr_fd) = pipe.write_fd();
    auto started = ChildProcess::Start(options);
    EXPECT_FALSE(started.err) << started.err.message();
    return std::move(started.value);
  }
};

// 40 matches whose command lines of 8 KiB each make the log lines of one cycle
// larger than the pipe and the agent's queue together.
TEST_F(FullStreamE2eTest, AFullStandardErrorNeverStopsAHeartbeat) {
  constexpr size_t kMatches = 40;
  const std::string token = UniqueToken();
  std::vector<std::unique_ptr<ChildProcess>> decoys;
  for (size_t i = 0; i < kMatches; ++i) {
    decoys.push_back(StartDecoy(token + std::to_string(i) + std::string(8192, 'x')));
    ASSERT_TRUE(decoys.back());
  }
  FullPipe pipe;
  ASSERT_GE(pipe.write_fd(), 0);
  auto agent = StartOnPipe(pipe, false, {"start"}, {{"THRUM_PROCESS_CONDITION", token}});
  ASSERT_TRUE(agent);

  const Record record =
      WaitForRecord([&](const Record& r) { return RequestsTo(r, kUsagePath).size() >= kMatches; });
  EXPECT_EQ(RequestsTo(record, kUsagePath).size(), kMatches);

  // Once the pipe is read: the start line, the match lines that found room, in
  // the order of their heartbeats, then the count of the others.
  const std::string err = pipe.ReadUntil(
      [](const std::string& got) { return got.find(kDroppedLine) != std::string::npos; });
  const std::vector<std::string> lines = LogLines(err);
  const std::string start = R"(level=info msg="Starting process watch" exp=)" + token;
  bool started = false;
  size_t found = 0;
  size_t dropped = 0;
  for (const std::string& line : lines) {
    if (line == start) {
      started = true;
    } else if (line.starts_with(R"(level=info msg="Found a process match")")) {
      EXPECT_TRUE(started) << "a match line before the start line";
      EXPECT_EQ(dropped, 0u) << "a match line after the dropped-lines line";
      ++found;
    } else if (line.starts_with(kDroppedLine)) {
      EXPECT_EQ(dropped, 0u) << "a second dropped-lines line";
      dropped = std::stoul(line.substr(sizeof kDroppedLine - 1));
    }
  }
  EXPECT_TRUE(started);
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(found, kMatches);
  // Every match line was written or counted (another line may be among those
  // counted: a process that ended during the scan, say).
  EXPECT_GE(found + dropped, kMatches);
  EXPECT_EQ(agent->Stop(), 0);
}

// Standard output full from the start: the line that no configuration file was
// found waits for it, and the main thread goes on to the lookup and the loops.
TEST_F(FullStreamE2eTest, AFullStandardOutputNeverStopsTheStart) {
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  FullPipe pipe;
  ASSERT_GE(pipe.write_fd(), 0);
  auto agent = StartOnPipe(pipe, true, {"start"}, {{"THRUM_PROCESS_CONDITION", token}});
  ASSERT_TRUE(agent);
  const Record record =
      WaitForRecord([](const Record& r) { return !RequestsTo(r, kUsagePath).empty(); });
  EXPECT_EQ(RequestsTo(record, kUsagePath).size(), 1u);
  const std::string out = pipe.ReadUntil(
      [](const std::string& got) { return got.find("Not Found in") != std::string::npos; });
  EXPECT_THAT(out, HasSubstr("Config File \"thrum\" Not Found in"));
  EXPECT_EQ(agent->Stop(), 0);
}

// Every end of the process with either stream full ends within its bound and
// with its status: the fatal exit, the configuration pass's end, the failed
// lookup's end and the command line's.
TEST_F(FullStreamE2eTest, EveryEndKeepsItsBoundWithAFullStream) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Vars vars;
    const char* lookup_rule;  // for the stand-in, or null
    int status;
  } cases[] = {
      {"fatal exit", {"start"}, {{"THRUM_STALL_BOUND", "soon"}}, nullptr, 1},
      {"configuration pass", {"start"}, {{"HOME", ""}, {"PATH", "/nonexistent"}}, nullptr, 1},
      {"failed lookup",
       {"start"},
       {},
       R"({"path": "/internal/services", "status": 500,
           "envelope": {"success": false, "errors": ["No such host"]}})",
       1},
      {"command line", {"nope"}, {}, nullptr, 1},
      {"help", {"--help"}, {}, nullptr, 0},
  };
  for (const Case& c : cases) {
    for (const bool stdout_full : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stdout_full ? ", stdout full" : ", stderr full"));
      ASSERT_FALSE(standin().Reset());
      if (c.lookup_rule != nullptr) {
        ASSERT_FALSE(standin().AddRules(c.lookup_rule));
      }
      FullPipe pipe;
      ASSERT_GE(pipe.write_fd(), 0);
      Vars vars = {{"THRUM_PROCESS_CONDITION", "."}};
      vars.insert(vars.end(), c.vars.begin(), c.vars.end());
      auto agent = StartOnPipe(pipe, stdout_full, c.args, vars);
      ASSERT_TRUE(agent);
      EXPECT_EQ(agent->WaitExit(kEndBound), c.status);
    }
  }
}

// A reload while standard error is full but no thread is writing to it (the
// pipe filled after the start lines went out): the reload's lines must not hold
// the signal thread, nor the new program its start and its heartbeats; a stop
// then ends it within its bound.
TEST_F(FullStreamE2eTest, AReloadAndAStopWithAFullStandardErrorKeepTheirBounds) {
  const std::string token = UniqueToken();
  auto decoy = StartDecoy(token);
  ASSERT_TRUE(decoy);
  FullPipe pipe(/*full=*/false);
  ASSERT_GE(pipe.write_fd(), 0);
  auto agent = StartOnPipe(pipe, false, {"start"}, {{"THRUM_PROCESS_CONDITION", token}});
  ASSERT_TRUE(agent);
  const auto beats = [](size_t n) {
    return [n](const Record& r) { return RequestsTo(r, kUsagePath).size() >= n; };
  };
  ASSERT_EQ(RequestsTo(WaitForRecord(beats(1)), kUsagePath).size(), 1u);
  pipe.Fill();
  ASSERT_EQ(kill(agent->pid(), SIGHUP), 0);
  // The new program looks the service up again and beats for the match at once.
  const Record record = WaitForRecord(beats(2));
  EXPECT_EQ(RequestsTo(record, kLookupPath).size(), 2u);
  EXPECT_EQ(RequestsTo(record, kUsagePath).size(), 2u);
  ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
  EXPECT_EQ(agent->WaitExit(kEndBound), 0);
}

}  // namespace
}  // namespace thrum::e2e
