#include "tests/e2e/agent_fixture.h"

#include <re2/re2.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

namespace thrum::e2e {
namespace {

// The pause between polls in WaitForRecord. Against kBound it allows at most about 1000 reads (20
// s / 20 ms).
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Variables handed through from the test run, so that a sanitizer build of the
// agent behaves like the tests around it.
constexpr const char* kPassedThrough[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                          "TSAN_OPTIONS"};

// Maps an unset variable to "", so callers cannot tell unset from set-to-empty. Environment relies
// on this to skip empty sanitizer options.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string AgentBinary() {
  std::string binary = Getenv("THRUM_BINARY");
  if (!binary.empty()) return binary;
  std::error_code ec;
  // On failure read_symlink leaves an empty path, whose parent is also empty, so the result
  // becomes the relative "thrum".
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "thrum").string();
}

std::vector<std::string> AgentCommand() {
#ifdef THRUM_AGENT_EMULATOR
  // The macro's contents initialise the list, so it can supply the emulator program and its
  // arguments ahead of the agent.
  std::vector<std::string> command = {THRUM_AGENT_EMULATOR};
#else
  std::vector<std::string> command;
#endif
  command.push_back(AgentBinary());
  return command;
}

std::string UniqueToken() {
  // Seeded once per process from the random device XORed with the pid, so concurrent test
  // processes draw different sequences. The hex form of a 64-bit draw adds up to 16 digits after
  // the prefix.
  static std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
  std::ostringstream token;
  token << "thrumE2e" << std::hex << random();
  return token.str();
}

// RE2, not std::regex: the agent's lines can be hundreds of kilobytes long (a
// matched command line), and std::regex recurses once per character of such a
// line until the stack runs out.
std::vector<std::string> LogLines(const std::string& text) {
  // Consume anchors at the start of the line, so only a leading time field followed by one space
  // is removed. A timestamp with fractional seconds does not match, and its line stays whole.
  static const RE2 kTimeField(R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d)" )re");
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline, and a trailing newline yields no empty last line.
  for (std::string line; std::getline(in, line);) {
    re2::StringPiece rest(line);
    if (RE2::Consume(&rest, kTimeField)) line = std::string(rest);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> WithoutVanishedProcesses(const std::vector<std::string>& lines) {
  // FullMatch requires the whole line to match: level=error, an open or read message for a file
  // directly under /proc/<pid>/, and an exp field that ends the line. Any other line is kept.
  static const RE2 kVanished(
      R"re(level=error msg="(?:open|read) /proc/\d+/[a-z]+: [^"]*" exp=\S*)re");
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (!RE2::FullMatch(line, kVanished)) out.push_back(line);
  }
  return out;
}

Record RequestsTo(const Record& record, const std::string& path) {
  Record out;
  for (const RecordedRequest& r : record) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

Zombie::Zombie(const std::string& name) {
  // The child only renames itself and leaves through _exit, which skips the atexit handlers and
  // stdio buffers it inherited from the test.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_NAME, name.c_str());
    ::_exit(0);
  }
  // A failed fork leaves pid_ negative, so the destructor does not wait.
  if (pid_ < 0) return;
  // Ended once its state reads Z; it stays so until reaped.
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  // Polls for up to 200 × 10 ms = 2 s. If the state never reads Z, the constructor returns anyway.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in stat is parenthesised and may itself contain ')' or spaces, so the state letter
    // is looked for after the last ')'.
    const std::size_t paren = text.rfind(')');
    if (paren != std::string::npos && text.compare(paren, 4, ") Z ") == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Zombie::~Zombie() {
  // Reaping here is what ends the zombie. The call blocks until the child has exited.
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::string FindProgram(const std::string& program) {
  std::string path = Getenv("PATH");
  if (path.empty()) path = "/usr/bin:/bin";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + program;
    // Empty PATH entries, such as the middle of "a::b", are skipped rather than treated as the
    // current directory. The first executable candidate wins.
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line, int n) {
  // Counts exact matches, so the default n of 1 also fails when the line repeats, and n of 0
  // checks that it is absent.
  return std::count(lines.begin(), lines.end(), line) == n;
}

void AgentTest::SetUp() {
  auto started = testutil::Standin::Start();
  // ASSERT returns from SetUp on failure, leaving standin_ null, and GoogleTest then does not run
  // the test body.
  ASSERT_FALSE(started.err) << started.err.message();
  standin_ = std::move(started.value);
}

std::vector<std::string> AgentTest::Environment(const Vars& vars) const {
  Vars all = {{"HOME", home()}};
  std::string path = Getenv("PATH");
  all.emplace_back("PATH", path.empty() ? "/usr/bin:/bin" : path);
  for (const char* name : kPassedThrough) {
    if (!Getenv(name).empty()) all.emplace_back(name, Getenv(name));
  }
  for (const auto& var : vars) {
    // Each caller variable first removes any earlier entry with its name, so the last one wins and
    // no name repeats. For example, {PATH=/x} replaces the inherited PATH and moves it to the end.
    auto same = [&](const auto& v) { return v.first == var.first; };
    std::erase_if(all, same);
    all.push_back(var);
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : all) env.push_back(name + "=" + value);
  return env;
}

Vars AgentTest::StandinVars(const Vars& extra) const {
  // The base URL with an empty path. Entries in extra come after these, so through Environment
  // they override them.
  Vars vars = {{"THRUM_APIURL", standin_->Url("")},
               {"THRUM_RULEHOSTNAME", "web-1"},
               {"THRUM_ACCOUNTID", "acc-1"}};
  vars.insert(vars.end(), extra.begin(), extra.end());
  return vars;
}

std::unique_ptr<ChildProcess> AgentTest::StartAgent(const std::vector<std::string>& args,
                                                    const Vars& vars, bool held) {
  std::vector<std::string> command = AgentCommand();
  ChildOptions options{.program = command.front(),
                       .argv = command,
                       .env = Environment(vars),
                       .cwd = work(),
                       .held = held};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto started = ChildProcess::Start(options);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // The test is marked failed but goes on.
  EXPECT_FALSE(started.err) << started.err.message();
  return std::move(started.value);
}

std::unique_ptr<ChildProcess> AgentTest::StartAgentWith(const Launch& launch,
                                                        const std::vector<std::string>& args,
                                                        const Vars& vars) {
  std::vector<std::string> argv = launch.wrapper;
  // The wrapper's words come first, so the program executed is the wrapper (for example prlimit),
  // which then runs the agent path with args.
  argv.push_back(launch.binary.empty() ? AgentBinary() : launch.binary);
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options{.program = argv[0],
                       .argv = argv,
                       .env = Environment(vars),
                       .cwd = work(),
                       .closed_fds = launch.closed_fds};
  auto started = ChildProcess::Start(options);
  EXPECT_FALSE(started.err) << started.err.message();
  return std::move(started.value);
}

std::unique_ptr<ChildProcess> AgentTest::StartDecoy(const std::string& name) {
  // argv[0] is set to `name` while the program stays /bin/sleep, and the empty env gives the child
  // no variables at all.
  ChildOptions options{.program = "/bin/sleep", .argv = {name, "300"}, .env = {}, .cwd = work()};
  auto started = ChildProcess::Start(options);
  EXPECT_FALSE(started.err) << started.err.message();
  return std::move(started.value);
}

Record AgentTest::CurrentRecord() {
  auto record = standin_->Requests();
  EXPECT_FALSE(record.err) << record.err.message();
  return record.value;
}

Record AgentTest::WaitForRecord(const std::function<bool(const Record&)>& done,
                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    Record record = CurrentRecord();
    // The deadline is checked after the read, so the record is read at least once even with a zero
    // timeout. The last read is returned whether or not done held.
    if (done(record) || std::chrono::steady_clock::now() >= deadline) return record;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void AgentTest::LetQuietWindowPass() { std::this_thread::sleep_for(kQuietWindow); }

bool AgentTest::WaitForLog(const ChildProcess& agent,
                           const std::function<bool(const std::vector<std::string>&)>& done,
                           std::chrono::milliseconds timeout) {
  return agent.WaitForOutput(
      [&](const std::string&, const std::string& err) { return done(LogLines(err)); }, timeout);
}

void AgentTest::WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  // In a void helper, ASSERT returns only from the helper; the caller continues unless it checks
  // for a fatal failure.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string AgentTest::AgentBinaryForAnyUser(std::string* why) {
  namespace fs = std::filesystem;
  // The directory is made once per test and reused, so a repeat call returns the existing copy.
  if (!shared_bin_) shared_bin_ = std::make_unique<testutil::TempDir>();
  const fs::path dir = fs::absolute(shared_bin_->path());
  const fs::path copy = dir / "thrum";
  if (fs::exists(copy)) return copy.string();
  // Another user reaches the copy only if it may search every directory above it.
  for (fs::path up = dir.parent_path();; up = up.parent_path()) {
    struct stat st {};
    if (stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      std::ostringstream reason;
      reason << "other users cannot enter " << up.string() << " (mode " << std::showbase << std::oct
             << (st.st_mode & 07777) << "), so they cannot run a copy of the agent in "
             << dir.string() << ": set TMPDIR to a directory they can reach";
      *why = reason.str();
      return "";
    }
    if (up == up.parent_path()) break;
  }
  // 0755: every permission for the owner, read and execute for group and others.
  constexpr fs::perms kAnyoneMayRun = fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec;
  std::error_code ec;
  // The directory itself must be searchable by others. Each step runs only if the previous one
  // succeeded, so ec holds the first error.
  fs::permissions(dir, kAnyoneMayRun, ec);
  if (!ec) fs::copy_file(AgentBinary(), copy, ec);
  if (!ec) fs::permissions(copy, kAnyoneMayRun, ec);
  if (ec) {
    *why = "cannot copy the agent to " + copy.string() + ": " + ec.message();
    ADD_FAILURE() << *why;
    return "";
  }
  return copy.string();
}

}  // namespace thrum::e2e
