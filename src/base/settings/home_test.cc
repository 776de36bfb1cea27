/*
 * Checks how HomeDirectory finds the home directory of uid 1234. It uses HOME when that is
 * non-empty, otherwise the sixth field of `getent passwd <uid>`, otherwise the output of `sh -c
 * "cd && pwd"`. The tests cover which errors reach the caller, that a success is cached while a
 * failure is not, the timeout and PATH search, and the output bound of RunCommand. Every fixture
 * object sees one fake environment whose PATH is only a temporary bin folder.
 */
#include "base/settings/home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/settings/command_linux.h"
#include "base/settings/test_util.h"

namespace thrum::settings {
namespace {

using testing::FakeEnv;
using ::testing::HasSubstr;
using testing::TempDir;

// Looks the home directory up with HOME unset and PATH holding only a folder of
// fake `getent` and `sh` scripts.
class HomeTest : public ::testing::Test {
 protected:
  // bin_ may use tmp_ in its initialiser only because tmp_ is declared first. PATH holding just
  // bin_ means only the scripts written below can be found.
  HomeTest() : bin_(tmp_.Mkdir("bin")) { env_.vars["PATH"] = bin_; }

  void Script(const std::string& name, const std::string& body) {
    // The shebang names /bin/sh by absolute path, so a fake `sh` in bin_ never becomes the
    // interpreter of the other scripts. Mode 0755 makes each script executable.
    tmp_.Write("bin/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  // Each call builds a new HomeDirectory, so its cache starts empty.
  HomeDirectory Make(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    HomeDirectory::Options options;
    // env_ is read at call time, so later changes to env_.vars reach an object that already
    // exists.
    options.getenv = [this](const std::string& name) { return env_(name); };
    options.uid = 1234;
    options.timeout = timeout;
    return HomeDirectory(std::move(options));
  }

  TempDir tmp_;
  std::string bin_;
  FakeEnv env_;
};

TEST_F(HomeTest, HomeVariableWinsWhenNotEmpty) {
  env_.vars["HOME"] = "/home/from-env";
  EXPECT_EQ(Make().Lookup().value, "/home/from-env");
  // An empty HOME counts as unset, so the lookup goes on to getent.
  env_.vars["HOME"] = "";
  Script("getent", R"(echo "u:x:1234:1234:U:/home/from-getent:/bin/sh")");
  EXPECT_EQ(Make().Lookup().value, "/home/from-getent");
}

TEST_F(HomeTest, GetentGetsPasswdAndTheRealUid) {
  // The script exits 9 unless its first argument is "passwd", and it echoes its second argument
  // into the home field. Getting "/home/u1234" therefore proves uid 1234 was passed. The outer
  // spaces, the commas in the GECOS field and the extra seventh field show that only the sixth
  // colon field is taken.
  Script(
      "getent",
      R"([ "$1" = passwd ] || exit 9; printf ' u:x:%s:1:Gecos, with spaces:/home/u%s:/bin/sh:extra \n' "$2" "$2")");
  Result<std::string> home = Make().Lookup();
  EXPECT_FALSE(home.err) << home.err.message();
  EXPECT_EQ(home.value, "/home/u1234");
}

TEST_F(HomeTest, ShellFallbackWhenGetentGivesNoEntry) {
  struct Case {
    const char* getent;
    const char* sh;
    const char* want_home;
    const char* want_error;
  } cases[] = {
      {"exit 0", R"([ "$1 $2" = "-c cd && pwd" ] && echo "  /home/from-sh ")", "/home/from-sh", ""},
      {"echo a:b:c:d:e", "echo /home/from-sh", "/home/from-sh", ""},
      {"exit 0", "echo '  '", "", "blank output when reading home directory"},
      {"exit 0", "exit 4", "", "exit status 4"},
      {"exit 2", "echo /home/from-sh", "", "exit status 2"},
      {"kill -TERM $$", "echo /home/from-sh", "", "signal: terminated"},
  };
  // An empty getent answer or a line too short for a sixth field falls back to sh, whose output is
  // trimmed. A nonzero exit or signal from getent ends the lookup without trying sh.
  for (const Case& c : cases) {
    Script("getent", c.getent);
    Script("sh", c.sh);
    Result<std::string> home = Make().Lookup();
    EXPECT_EQ(home.value, c.want_home) << c.getent << " / " << c.sh;
    EXPECT_EQ(home.err.message(), c.want_error) << c.getent << " / " << c.sh;
  }
}

TEST_F(HomeTest, CommandNotFoundThroughPath) {
  Script("sh", "echo /home/from-sh");
  Result<std::string> home = Make().Lookup();
  // With getent missing the lookup fails outright, even though a working sh is present.
  EXPECT_EQ(home.err.message(), "exec: \"getent\": executable file not found in $PATH");
  // Relative entries are never searched, so nothing runs out of the working
  // directory.
  EXPECT_TRUE(LookPath("getent", std::string("bin:.:")).err);
  // An unset PATH is an error, not an empty search.
  EXPECT_TRUE(LookPath("getent", std::nullopt).err);
  Script("getent", "exit 0");
  // The relative entry is skipped, and the trailing slash of bin_ does not double the separator.
  EXPECT_EQ(LookPath("getent", "relative:" + bin_ + "/").value, bin_ + "/getent");
}

TEST_F(HomeTest, SuccessIsCachedFailureIsNot) {
  Script("getent", "exit 2");
  HomeDirectory home = Make();
  // The failed lookup is not cached, so the same object retries and sees the new script.
  EXPECT_EQ(home.Lookup().err.message(), "exit status 2");
  Script("getent", R"(echo "u:x:1234:1234:U:/home/first:/bin/sh")");
  EXPECT_EQ(home.Lookup().value, "/home/first");
  Script("getent", R"(echo "u:x:1234:1234:U:/home/second:/bin/sh")");
  env_.vars["HOME"] = "/home/env";
  // Neither the changed script nor the now-set HOME is consulted again once a lookup has
  // succeeded.
  EXPECT_EQ(home.Lookup().value, "/home/first");
}

TEST_F(HomeTest, StuckCommandIsKilledAfterTheTimeBound) {
  // The script's own child holds the output open too; the whole group goes.
  Script("getent", "/bin/sleep 30; echo late");
  // Unless the whole process group is killed, the lingering sleep would keep the pipe open for 30
  // seconds.
  Result<std::string> home = Make(std::chrono::milliseconds(200)).Lookup();
  EXPECT_EQ(home.err.message(), "exec: \"getent\": timed out after 200ms");
}

TEST_F(HomeTest, OutputIsBounded) {
  Script("chatty", "echo 0123456789; echo more");
  CommandOptions options;
  options.path = bin_;
  options.max_output = 4;
  Result<std::string> out = RunCommand({"chatty"}, options);
  EXPECT_FALSE(out.err);
  // max_output truncates the output without failing, so only the first 4 bytes survive.
  EXPECT_EQ(out.value, "0123");
  Script("unrunnable", "");
  ::chmod((bin_ + "/unrunnable").c_str(), 0644);
  EXPECT_THAT(RunCommand({"unrunnable"}, options).err.message(), HasSubstr("not found"));
}

}  // namespace
}  // namespace thrum::settings
