/*
 * Tests a Registry that finds and reads one configuration file, through a fixture that replaces
 * its environment lookup, working-directory query and printing with fakes. Reset builds a fresh
 * Registry whose callbacks read env_ and cwd_ at call time and append printed text to out_, so a
 * test can change cwd_, call Reset, then add paths. The cases cover the search order over
 * directories and then file types, the not-found message, reuse of a found path until the name is
 * set again, the file layer kept across failed reads, the record of each read, and how search
 * directories are made absolute, cleaned and deduplicated.
 */
#include "base/settings/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/settings/test_util.h"

namespace thrum::settings {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using testing::FakeEnv;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

// A registry over a fake environment and working directory, printing into out_.
class RegistryTest : public ::testing::Test {
 protected:
  // Every test starts with a registry already built, so AddThreeDirs and the tests can use
  // registry_ at once.
  RegistryTest() { Reset(); }

  void Reset() {
    Registry::Options options;
    // Lookups go to env_ by name, so a test fills env_.vars before the registry reads a variable.
    options.getenv = [this](const std::string& name) { return env_(name); };
    options.getcwd = [this]() -> Result<std::string> {
      // An empty cwd_ makes the working-directory query fail instead of returning a path, which
      // the vanished-directory test uses.
      if (cwd_.empty()) return {"", Error::New("getcwd: no such file or directory")};
      return {cwd_, Error()};
    };
    options.print = [this](std::string_view text) { out_ += text; };
    // The callbacks capture this, so the registry must not outlive the fixture; registry_ is
    // declared last and so is destroyed first.
    registry_ = std::make_unique<Registry>(std::move(options));
  }

  // Searches "thrum" in <tmp>/home, <tmp>/etc and <tmp>/cwd, in that order.
  void AddThreeDirs() {
    // cwd_ must be set before "." is added, because the tests expect "." to appear as <tmp>/cwd.
    cwd_ = tmp_ / "cwd";
    registry_->AddConfigPath(tmp_ / "home");
    registry_->AddConfigPath(tmp_ / "etc");
    registry_->AddConfigPath(".");
    registry_->SetConfigName("thrum");
  }

  // Declared first, so the scratch directory is removed only after the registry is gone.
  TempDir tmp_;
  FakeEnv env_;
  std::string cwd_ = "/srv/app";
  std::string out_;
  std::unique_ptr<Registry> registry_;
};

// In each case the directory order decides before the type order: home/yaml beats etc/json and
// etc/toml beats cwd/json. Within one directory json beats toml, and props is taken over ini and
// env. Directories named like config files are passed over.
TEST_F(RegistryTest, SearchTriesDirectoriesInOrderThenTypesInOrder) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::string want;
  } cases[] = {
      {{"etc/thrum.toml", "cwd/thrum.json"}, {}, "etc/thrum.toml"},
      {{"home/thrum.yaml", "etc/thrum.json"}, {}, "home/thrum.yaml"},
      {{"cwd/thrum.toml", "cwd/thrum.json"}, {}, "cwd/thrum.json"},
      {{"etc/thrum.ini", "etc/thrum.env", "etc/thrum.props"}, {}, "etc/thrum.props"},
      {{"cwd/thrum.toml"}, {"home/thrum.json", "etc/thrum.toml"}, "cwd/thrum.toml"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    for (const std::string& f : c.files) tmp.Write(f, "");
    for (const std::string& d : c.dirs) tmp.Mkdir(d);
    // A fresh registry per case keeps search paths from earlier cases from piling up; cwd_ is set
    // first so "." resolves to this case's cwd.
    cwd_ = tmp / "cwd";
    Reset();
    registry_->AddConfigPath(tmp / "home");
    registry_->AddConfigPath(tmp / "etc");
    registry_->AddConfigPath(".");
    registry_->SetConfigName("thrum");
    static_cast<void>(registry_->ReadInConfig());  // the contents do not matter here
    EXPECT_EQ(registry_->ConfigFileUsed(), tmp / c.want) << c.want;
  }
}

// The message quotes the name and lists the directories in search order, joined by single spaces
// inside brackets; no file is recorded and nothing is printed.
TEST_F(RegistryTest, NotFoundNamesTheNameAndTheDirectories) {
  AddThreeDirs();
  Error err = registry_->ReadInConfig();
  EXPECT_EQ(err.message(), "Config File \"thrum\" Not Found in \"[" + (tmp_ / "home") + " " +
                               (tmp_ / "etc") + " " + (tmp_ / "cwd") + "]\"");
  EXPECT_EQ(registry_->ConfigFileUsed(), "");
  EXPECT_EQ(out_, "");
}

TEST_F(RegistryTest, FoundPathIsReusedUntilCleared) {
  AddThreeDirs();
  std::string home_file = tmp_.Write("home/thrum.json", R"({"a": "home"})");
  ASSERT_FALSE(registry_->ReadInConfig());
  EXPECT_EQ(registry_->GetString("a"), "home");

  // A file appearing earlier in the search is not looked for again...
  tmp_.Write("cwd/thrum.json", R"({"a": "cwd"})");
  // The remembered home path is opened again, not searched, so the read fails with an open error
  // even though cwd/thrum.json now exists.
  std::filesystem::remove(home_file);
  Error err = registry_->ReadInConfig();
  EXPECT_EQ(err.message(), "open " + home_file + ": no such file or directory");
  EXPECT_EQ(registry_->GetString("a"), "home");  // the file layer is kept

  // ...until the name is set again, which clears the path.
  registry_->SetConfigName("thrum");
  ASSERT_FALSE(registry_->ReadInConfig());
  EXPECT_EQ(registry_->GetString("a"), "cwd");
}

// A file's type comes from its extension and is case-sensitive ("TOML" is rejected); no extension
// gives an empty type even when a directory part has a dot. A directory named .toml passes the
// type check and fails at the read, and truncated JSON fails at parsing. After each failure "kept"
// is still "yes", and ConfigFileUsed names the failing file.
TEST_F(RegistryTest, ReadErrorsLeaveTheFileLayerAlone) {
  std::string good = tmp_.Write("good.json", R"({"kept": "yes"})");
  std::string dir = tmp_.Mkdir("dir.toml");
  std::string bad = tmp_.Write("bad.json", "{\"a\": ");
  std::string none = tmp_.Write("thrum", "a = 1");
  struct Case {
    std::string file;
    std::string want_error;  // a prefix of the error text
  } cases[] = {
      {none, "Unsupported Config Type \"\""},
      {tmp_ / "a.TOML", "Unsupported Config Type \"TOML\""},
      {tmp_ / "x.d/thrum", "Unsupported Config Type \"\""},
      {tmp_ / "missing.json", "open " + (tmp_ / "missing.json") + ": no such file or directory"},
      {dir, "read " + dir + ": is a directory"},
      {bad, "While parsing config: "},
  };
  // A good read first sets up the file layer that every failing case must leave alone.
  registry_->SetConfigFile(good);
  ASSERT_FALSE(registry_->ReadInConfig());
  for (const Case& c : cases) {
    registry_->SetConfigFile(c.file);
    Error err = registry_->ReadInConfig();
    EXPECT_THAT(err.message(), StartsWith(c.want_error)) << c.file;
    EXPECT_EQ(registry_->GetString("kept"), "yes") << c.file;
    EXPECT_EQ(registry_->ConfigFileUsed(), c.file);
  }
}

// Each read is recorded as it went; the file layer keeps the path it came from.
TEST_F(RegistryTest, ReadAttemptsRecordTheCourseOfEachRead) {
  AddThreeDirs();
  registry_->SetConfigName("thrum");
  // An Error that tests true is a failure; the first search finds nothing.
  ASSERT_TRUE(registry_->ReadInConfig());  // nothing to find
  std::string good = tmp_.Write("etc/thrum.yaml", "a: etc\n");
  // The failed search remembered no path, so this read searches again and finds etc/thrum.yaml.
  ASSERT_FALSE(registry_->ReadInConfig());
  std::string bad = tmp_.Write("bad.json", "{");
  registry_->SetConfigFile(bad);
  ASSERT_TRUE(registry_->ReadInConfig());

  const auto& reads = registry_->read_attempts();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_TRUE(reads[0].searched);
  EXPECT_EQ(reads[0].name, "thrum");
  EXPECT_THAT(reads[0].dirs, ElementsAre(tmp_ / "home", tmp_ / "etc", tmp_ / "cwd"));
  EXPECT_EQ(reads[0].path, "");
  EXPECT_THAT(reads[0].err.message(), StartsWith("Config File \"thrum\" Not Found in "));
  EXPECT_EQ(reads[1].path, good);
  EXPECT_FALSE(reads[1].err);
  // A read of a file set with SetConfigFile is recorded as not searched, with no directories.
  EXPECT_FALSE(reads[2].searched);
  EXPECT_TRUE(reads[2].dirs.empty());
  EXPECT_EQ(reads[2].path, bad);
  EXPECT_THAT(reads[2].err.message(), StartsWith("While parsing config: "));
  // The failed parse of bad.json left the layer read from etc/thrum.yaml in place.
  EXPECT_EQ(registry_->file_layer_path(), good);
}

// Keys are matched without case ("Only.In" is read as "only.in"), and the second read drops every
// key of the first file.
TEST_F(RegistryTest, SuccessfulReadReplacesTheWholeFileLayer) {
  registry_->SetConfigFile(tmp_.Write("a.json", R"({"Only": {"In": "a"}, "both": "a"})"));
  ASSERT_FALSE(registry_->ReadInConfig());
  EXPECT_EQ(registry_->GetString("only.in"), "a");
  registry_->SetConfigFile(tmp_.Write("b.toml", "Both = \"b\"\n"));
  ASSERT_FALSE(registry_->ReadInConfig());
  EXPECT_EQ(registry_->GetString("only.in"), "");
  EXPECT_EQ(registry_->GetString("both"), "b");
}

TEST_F(RegistryTest, SearchDirectoriesAreAbsoluteCleanAndUnique) {
  cwd_ = "/srv/app";
  // With cwd /srv/app, "." gives /srv/app. "../app/./" and "" give /srv/app again and are dropped.
  // "/etc/vantrel/" gives /etc/vantrel, and "//etc/vantrel" repeats it. "sub//x/.." gives
  // /srv/app/sub, and "/" stays "/". That leaves four entries from seven.
  for (const char* p : {".", "../app/./", "/etc/vantrel/", "", "sub//x/..", "//etc/vantrel", "/"}) {
    registry_->AddConfigPath(p);
  }
  EXPECT_THAT(registry_->config_paths(),
              ElementsAre("/srv/app", "/etc/vantrel", "/srv/app/sub", "/"));
  EXPECT_EQ(out_, "");
}

TEST_F(RegistryTest, VanishedWorkingDirectoryPrintsTwoLinesAndSearchGoesOn) {
  tmp_.Write("etc/thrum.json", R"({"a": "etc"})");
  cwd_ = "";
  registry_->AddConfigPath(tmp_ / "etc");
  registry_->AddConfigPath(".");
  // The second "." gives the same empty entry and is not kept twice; config_paths ends with one
  // "".
  registry_->AddConfigPath(".");
  // Each printed line starts with ERROR and a date and time stamp.
  const char* kStamp = "ERROR [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  EXPECT_THAT(out_, ContainsRegex(std::string("^") + kStamp + "Couldn't discover absolute path\n" +
                                  kStamp + "getcwd: no such file or directory\n"));
  EXPECT_THAT(registry_->config_paths(), ElementsAre(tmp_ / "etc", ""));

  registry_->SetConfigName("nothing");
  // The empty entry still appears in the message, as nothing after the space that follows the etc
  // directory.
  EXPECT_THAT(registry_->ReadInConfig().message(),
              HasSubstr(" Not Found in \"[" + (tmp_ / "etc") + " ]\""));
  registry_->SetConfigName("thrum");
  ASSERT_FALSE(registry_->ReadInConfig());
  EXPECT_EQ(registry_->GetString("a"), "etc");
}

// Defaults are the name "config", no paths, no file and no automatic environment; an empty name is
// not accepted.
TEST_F(RegistryTest, InitialState) {
  EXPECT_EQ(registry_->config_name(), "config");
  EXPECT_EQ(registry_->ConfigFileUsed(), "");
  EXPECT_TRUE(registry_->config_paths().empty());
  EXPECT_FALSE(registry_->automatic_env());
  registry_->SetConfigName("");  // ignored
  EXPECT_EQ(registry_->config_name(), "config");
}

}  // namespace
}  // namespace thrum::settings
