/*
 * Tests the fetchers on fixture proc roots in the source tree and on scratch roots that each test
 * fills. CPU tests pass a pause hook that rewrites or removes the stat file between the two
 * snapshots and counts its calls. Each test thus fixes both readings and can tell whether the
 * pause ran.
 */
#include "metricswatcher/fetchers_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace thrum::metricswatcher {
namespace {

const std::string kTestdata = std::string(THRUM_SOURCE_DIR) + "/src/metricswatcher/testdata";

// A scratch proc root that tests fill with files.
class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = ::testing::TempDir();
    if (tmpl.ends_with('/')) tmpl.pop_back();
    tmpl += "/metricswatcher.XXXXXX";
    // mkdtemp fills in the XXXXXX suffix in place and creates the directory, so tmpl must be
    // writable; a trailing slash is dropped first to avoid a doubled separator.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempRoot() { std::filesystem::remove_all(path_); }
  void Write(const std::string& name, const std::string& content) const {
    // Truncates, so a pause hook replaces the whole file between snapshots.
    std::ofstream(path_ + "/" + name, std::ios::trunc) << content;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(MemoryFetcherTest, ReadsFixtureFiles) {
  const Result<Memory> now = CrossPlatformMemoryFetcher(kTestdata + "/proc").Fetch();
  ASSERT_FALSE(now.err) << now.err.message();
  // Fixture KiB values times 1024; used is total minus MemAvailable because this fixture has that
  // line.
  EXPECT_EQ(now.value, (Memory{16318460ull * 1024, (16318460ull - 10612812) * 1024,
                               8712016ull * 1024, 1093884ull * 1024}));

  const Result<Memory> old = CrossPlatformMemoryFetcher(kTestdata + "/proc_old_kernel").Fetch();
  ASSERT_FALSE(old.err) << old.err.message();
  // No MemAvailable here, so used falls back to total minus free, buffers and cached.
  EXPECT_EQ(old.value.used, (2048000ull - 512000 - 128000 - 256000) * 1024);
}

TEST(MemoryFetcherTest, FailuresNameThePath) {
  TempRoot root;
  Result<Memory> r = CrossPlatformMemoryFetcher(root.path()).Fetch();
  EXPECT_EQ(r.err.message(), "open " + root.path() + "/meminfo: no such file or directory");
  EXPECT_EQ(r.value, Memory{});

  // A directory opens but cannot be read.
  ::mkdir((root.path() + "/meminfo").c_str(), 0700);
  r = CrossPlatformMemoryFetcher(root.path()).Fetch();
  const std::string path = root.path() + "/meminfo";
  EXPECT_EQ(r.err.message(), "scan error for " + path + ": read " + path + ": is a directory");
  EXPECT_EQ(r.value, Memory{});
}

TEST(CPUFetcherTest, SharesOverThePause) {
  TempRoot root;
  // Totals go from 1000 to 1100 ticks; user rises 30, system 10 and idle 60, giving 30, 10 and 60
  // percent.
  root.Write("stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3\nintr 5\n");
  int pauses = 0;
  CrossPlatformCPUFetcher fetcher(root.path(), [&] {
    ++pauses;
    root.Write("stat", "cpu  130 0 110 860 0 0 0 0 0 0\ncpu0 1 2 3\n");
  });
  const Result<CPU> r = fetcher.Fetch();
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(pauses, 1);
  EXPECT_DOUBLE_EQ(r.value.user, 30);
  EXPECT_DOUBLE_EQ(r.value.system, 10);
  EXPECT_DOUBLE_EQ(r.value.idle, 60);
}

TEST(CPUFetcherTest, AFileThatStandsStillGivesNaN) {
  // The empty pause reads the same file twice, so every difference is 0 and each share is 0/0.
  const Result<CPU> r = CrossPlatformCPUFetcher(kTestdata + "/proc", [] {}).Fetch();
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(std::isnan(r.value.user) && std::isnan(r.value.system) && std::isnan(r.value.idle));
}

TEST(CPUFetcherTest, Failures) {
  TempRoot root;
  const std::string path = root.path() + "/stat";
  int pauses = 0;
  CrossPlatformCPUFetcher fetcher(root.path(), [&] { ++pauses; });

  Result<CPU> r = fetcher.Fetch();
  EXPECT_EQ(r.err.message(), "open " + path + ": no such file or directory");
  EXPECT_EQ(pauses, 0) << "a failed first snapshot must not pause";

  root.Write("stat", "");
  EXPECT_EQ(fetcher.Fetch().err.message(), "failed to scan " + path);

  // The third field, system, fails to parse; the reading stays zero and no pause runs.
  root.Write("stat", "cpu 1 2 x 4\n");
  r = fetcher.Fetch();
  EXPECT_EQ(r.err.message(), "failed to scan system from " + path);
  EXPECT_EQ(r.value.user, 0);
  EXPECT_EQ(pauses, 0);

  // The second snapshot fails: the file vanished during the pause.
  root.Write("stat", "cpu 1 2 3 4\n");
  // The file is removed during the pause, so only the second snapshot fails.
  CrossPlatformCPUFetcher vanishing(root.path(), [&] { std::filesystem::remove(path); });
  EXPECT_EQ(vanishing.Fetch().err.message(), "open " + path + ": no such file or directory");
}

TEST(CPUFetcherTest, ShortFirstLineWithoutNewline) {
  TempRoot root;
  // Missing counters stay 0. Deltas of user 10, system 20 and idle 0 over a total of 30 give
  // 100/3, 200/3 and 0.
  root.Write("stat", "cpu 10 0 10");
  CrossPlatformCPUFetcher fetcher(root.path(), [&] { root.Write("stat", "cpu 20 0 30"); });
  const Result<CPU> r = fetcher.Fetch();
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_DOUBLE_EQ(r.value.user, 100.0 / 3);
  EXPECT_DOUBLE_EQ(r.value.system, 200.0 / 3);
  EXPECT_DOUBLE_EQ(r.value.idle, 0);
}

}  // namespace
}  // namespace thrum::metricswatcher
