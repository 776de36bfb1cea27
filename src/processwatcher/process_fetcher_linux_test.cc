/*
 * Tests the Linux fetcher against scratch process directories. The fetcher drops ids that fail the
 * liveness probe, so every fake entry is named after a real child made by Children, while DeadPid
 * gives an id that fails the probe. FakeProc writes status and cmdline files under a temporary
 * root. The cases cover ordering, dropped entries, collected errors, root cleaning, a FIFO, a very
 * large command line and the probe itself.
 */
#include "processwatcher/process_fetcher_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace thrum::processwatcher {
namespace {

using namespace std::string_literals;

// Children that wait until they are killed, so that their ids pass the
// liveness probe, which always looks at the real process table.
class Children {
 public:
  explicit Children(int n) {
    for (int i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // The child only pauses; SIGKILL from the destructor ends it.
        for (;;) ::pause();
      }
      pids_.push_back(pid);
    }
    // Sorted so that children_[i] ascends with i, matching the order the fetcher returns.
    std::sort(pids_.begin(), pids_.end());
  }
  ~Children() {
    // Each child is killed and then reaped, so none is left as a zombie after the test.
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  int operator[](size_t i) const { return pids_[i]; }

 private:
  std::vector<pid_t> pids_;
};

// The id of a process that has ended and been reaped.
int DeadPid() {
  const pid_t pid = ::fork();
  // The child exits at once and waitpid reaps it, so kill(pid, 0) on this id fails.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A scratch process directory.
class FakeProc {
 public:
  FakeProc() {
    std::string tmpl = ::testing::TempDir();
    if (tmpl.ends_with('/')) tmpl.pop_back();
    tmpl += "/processwatcher.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer from data().
    root_ = ::mkdtemp(tmpl.data());
  }
  ~FakeProc() { std::filesystem::remove_all(root_); }

  // Adds the directory of pid with the given files; a null content leaves the
  // file out.
  void Add(const std::string& entry, const char* status, const std::string* cmdline) const {
    const std::string dir = root_ + "/" + entry;
    std::filesystem::create_directory(dir);
    // A null status leaves the file out, so the read fails as it would for a process that has
    // ended.
    if (status) std::ofstream(dir + "/status") << status;
    if (cmdline) std::ofstream(dir + "/cmdline", std::ios::binary) << *cmdline;
  }
  void Add(int pid, const char* status, const std::string& cmdline) const {
    Add(std::to_string(pid), status, &cmdline);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

class ProcessFetcherTest : public ::testing::Test {
 protected:
  // Six children cover the most ids any test here needs.
  Children children_{6};
  FakeProc proc_;
};

TEST_F(ProcessFetcherTest, ListsLiveProcessesInOrderAndCollectsFailures) {
  const int dead = DeadPid();
  const std::string& root = proc_.root();
  // The arguments are "sleep", an empty one and "30"; the expected "sleep sleep 30" shows that the
  // empty argument adds no doubled space.
  proc_.Add(children_[0], "Name:\tsleep\nState:\tS\n",
            "sleep\0\0"s
            "30\0"s);
  // The empty cmdline yields the name and one space, and state Z marks the process dead.
  proc_.Add(children_[1], "Name:\tkthreadd\nState:\tZ (zombie)\n", "");  // Listed as dead.
  proc_.Add(std::to_string(children_[2]), nullptr, nullptr);  // Ended before its files were read.
  proc_.Add(children_[3], "Name:\tsystemd-journal\n", "/lib/systemd/systemd-journald\0"s);
  // Child 2 fails at status and child 4 at cmdline; the two messages are joined by ". " in id
  // order.
  proc_.Add(std::to_string(children_[4]), "Name:\tgone\n", nullptr);
  proc_.Add(children_[5], "Name:\tsystemd-journal\n", "/usr/bin/python3\0/x/journal.py\0"s);
  proc_.Add(::getpid(), "Name:\tthrum\n", "thrum\0start\0"s);  // Our own: skipped.
  proc_.Add(dead, "Name:\tdead\n", "dead\0"s);                 // Not alive: dropped.
  // These names either do not parse as ids or parse below 1; none of them adds a process or an
  // error.
  for (const char* entry : {"self", "0", "-1", "net", "1x"}) proc_.Add(entry, nullptr, nullptr);

  const ProcessList got = CrossPlatformProcessFetcher(root).Fetch();
  const std::vector<Process> want = {
      {children_[0], "sleep sleep 30"},
      {children_[1], "kthreadd ", true},
      {children_[3], "systemd-journald /lib/systemd/systemd-journald"},
      {children_[5], "/usr/bin/python3 /usr/bin/python3 /x/journal.py"},
  };
  EXPECT_EQ(got.processes, want);
  EXPECT_EQ(got.err.message(), "open " + root + "/" + std::to_string(children_[2]) +
                                   "/status: no such file or directory. open " + root + "/" +
                                   std::to_string(children_[4]) +
                                   "/cmdline: no such file or directory");
}

TEST_F(ProcessFetcherTest, RootFromHostProcWrittenClean) {
  proc_.Add(children_[0], "Name:\tx\n", "a\0"s);
  proc_.Add(std::to_string(children_[1]), nullptr, nullptr);
  ::setenv("HOST_PROC", (proc_.root() + "//").c_str(), 1);
  const ProcessList got = CrossPlatformProcessFetcher().Fetch();
  ::unsetenv("HOST_PROC");
  EXPECT_EQ(got.processes, (std::vector<Process>{{children_[0], "x a"}}));
  EXPECT_EQ(got.err.message(), "open " + proc_.root() + "/" + std::to_string(children_[1]) +
                                   "/status: no such file or directory");
}

TEST_F(ProcessFetcherTest, UnreadableRootIsTheError) {
  const ProcessList got = CrossPlatformProcessFetcher(proc_.root() + "/missing/").Fetch();
  EXPECT_TRUE(got.processes.empty());
  EXPECT_EQ(got.err.message(), "open " + proc_.root() + "/missing: no such file or directory");
}

TEST_F(ProcessFetcherTest, FifoInPlaceOfAFileIsThatProcessError) {
  const std::string dir = proc_.root() + "/" + std::to_string(children_[0]);
  proc_.Add(std::to_string(children_[0]), "Name:\tx\n", nullptr);
  // Opening a FIFO for reading could wait for a writer; the test expects an error for this process
  // instead, with the other process still listed.
  ASSERT_EQ(::mkfifo((dir + "/cmdline").c_str(), 0600), 0);
  proc_.Add(children_[1], "Name:\ty\n", "b\0"s);
  const ProcessList got = CrossPlatformProcessFetcher(proc_.root()).Fetch();
  EXPECT_EQ(got.processes, (std::vector<Process>{{children_[1], "y b"}}));
  EXPECT_EQ(got.err.message(), "open " + dir + "/cmdline: not a regular file");
}

TEST_F(ProcessFetcherTest, HugeCommandLineIsReadWhole) {
  std::string cmdline;
  // 300,000 arguments of ten bytes each ("argumentN" plus its NUL) make a 3,000,000-byte command
  // line.
  for (int i = 0; i < 300000; ++i) cmdline += "argument" + std::to_string(i % 10) + '\0';
  proc_.Add(children_[0], "Name:\tbig\n", cmdline);
  proc_.Add(children_[1], "Name:\tsmall\n", "s\0"s);
  CrossPlatformProcessFetcher fetcher(proc_.root());
  const ProcessList got = fetcher.Fetch();
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_EQ(got.processes.size(), 2u);
  // "big" and a space are 4 bytes; each NUL becomes a space except the last, hence minus 1.
  EXPECT_EQ(got.processes[0].cmd.size(), 4 + cmdline.size() - 1);
  EXPECT_TRUE(got.processes[0].cmd.ends_with("argument8 argument9"));
  EXPECT_EQ(got.processes[1].cmd, "small s");
}

TEST(ProcessAliveTest, ProbesThisNamespace) {
  EXPECT_TRUE(ProcessAlive(::getpid()));
  EXPECT_TRUE(ProcessAlive(1));  // Alive; refused for lack of permission unless root.
  // A reaped child's id fails the probe.
  EXPECT_FALSE(ProcessAlive(DeadPid()));
}

}  // namespace
}  // namespace thrum::processwatcher
