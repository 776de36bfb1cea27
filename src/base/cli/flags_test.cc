/*
 * Tests ParseFlags through a fixture with a local set and an inherited set searched in that order.
 * In the fixture the local boolean "all" shadows an inherited string flag of the same name. Each
 * table case resets the variables, parses, and compares the resulting values and positional words,
 * and the error cases compare only the message text.
 */
#include "base/cli/flags.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace thrum::cli {
namespace {

using Args = std::vector<std::string>;

class ParseFlagsTest : public ::testing::Test {
 protected:
  // The member initializers run first, so all_ starts false and verbose_ starts true; the AddBool
  // calls here then overwrite them with their defaults, which AddingAFlagSetsItsDefault checks.
  ParseFlagsTest() {
    local_.AddString("name", 'n', &name_, "anon", "who");
    local_.AddBool("all", 'a', &all_, true, "everything");
    inherited_.AddBool("verbose", '\0', &verbose_, false, "more output");
    inherited_.AddString("all", '\0', &shadowed_, "", "shadowed by the local flag");
  }

  // positional_ is cleared because ParseFlags only appends to it.
  Error Parse(const Args& args) {
    positional_.clear();
    return ParseFlags(FlagView{{&local_, &inherited_}}, args, &positional_);
  }

  FlagSet local_, inherited_;
  std::string name_, shadowed_;
  bool all_ = false, verbose_ = true;
  Args positional_;
};

TEST_F(ParseFlagsTest, AddingAFlagSetsItsDefault) {
  EXPECT_EQ(name_, "anon");
  EXPECT_TRUE(all_);
  EXPECT_FALSE(verbose_);
}

// In the case "--all=false", "-an", "x", the long form clears all, then -a sets it back to true
// and -n takes "x".
TEST_F(ParseFlagsTest, Values) {
  const struct {
    Args args;
    std::string name;
    bool all, verbose;
    Args positional;
  } cases[] = {
      {{}, "anon", true, false, {}},
      {{"-n", "x"}, "x", true, false, {}},
      {{"-nx"}, "x", true, false, {}},
      {{"-n=x"}, "x", true, false, {}},
      {{"-a=f", "-n", "x"}, "x", false, false, {}},
      {{"--all=false", "-an", "x"}, "x", true, false, {}},
      {{"--name", "--all=0"}, "--all=0", true, false, {}},  // a string flag takes any word
      {{"--name=a=b", "--name="}, "", true, false, {}},     // the last one wins
      {{"p1", "--verbose", "false", "p2"}, "anon", true, true, {"p1", "false", "p2"}},
      {{"--verbose=TRUE", "-", ""}, "anon", true, true, {"-", ""}},
      {{"x", "--", "-n", "y", "--"}, "anon", true, false, {"x", "-n", "y", "--"}},
  };
  for (const auto& c : cases) {
    // Every case starts from the defaults again, because an earlier case leaves its values behind;
    // shadowed_ is not reset because no case reads it.
    name_ = "anon";
    all_ = true;
    verbose_ = false;
    ASSERT_FALSE(Parse(c.args)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(name_, c.name) << ::testing::PrintToString(c.args);
    EXPECT_EQ(all_, c.all) << ::testing::PrintToString(c.args);
    EXPECT_EQ(verbose_, c.verbose) << ::testing::PrintToString(c.args);
    EXPECT_EQ(positional_, c.positional) << ::testing::PrintToString(c.args);
  }
}

// "-an" fails on 'n' after -a has been set, and "--all=" is rejected with the local flag's display
// name, which shows that the local boolean is found before the inherited string flag.
TEST_F(ParseFlagsTest, Errors) {
  const std::string reason =
      " flag: want 1, t, T, TRUE, true, True, 0, f, F, FALSE, false or False";
  const struct {
    Args args;
    std::string want;
  } cases[] = {
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"-an"}, "flag needs an argument: 'n' in -n"},
      {{"-ab"}, "unknown shorthand flag: 'b' in -b"},
      {{"-\x01z"}, "unknown shorthand flag: '\\x01' in -\x01z"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"---"}, "bad flag syntax: ---"},
      {{"--="}, "bad flag syntax: --="},
      {{"--all="}, "invalid argument \"\" for \"-a, --all\"" + reason},
      {{"--verbose=yes"}, "invalid argument \"yes\" for \"--verbose\"" + reason},
      {{"-a=\n"}, "invalid argument \"\\n\" for \"-a, --all\"" + reason},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.args).message(), c.want) << ::testing::PrintToString(c.args);
  }
}

// Parse returns an error here, while the boolean keeps its true default and changed stays false.
TEST_F(ParseFlagsTest, FailedBooleanKeepsItsValue) {
  ASSERT_TRUE(Parse({"--all=maybe"}));
  EXPECT_TRUE(all_);
  EXPECT_FALSE(local_.Lookup("all")->changed);
}

}  // namespace
}  // namespace thrum::cli
