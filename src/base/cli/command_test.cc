/*
 * Tests Command trees through Execute on a fixed tree built by the fixture, comparing the captured
 * output, the error text and the returned message. The fixture's trace_ records each pre-run hook
 * and action, and output_ receives the parsed "--output" value; both persist across the Execute
 * calls of one test. Help layout, dispatch by name and alias, error reporting, suggestions, help
 * topics and the completion protocol are each checked in turn.
 */
#include "base/cli/command.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/cli/help.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace thrum::cli {
namespace {

using ::testing::StartsWith;
using Args = std::vector<std::string>;

// app [--output/-o] group {a-very-long-name, leaf (alias lf), secret (hidden)}
class CommandTreeTest : public ::testing::Test {
 protected:
  // The trailing blank lines of the long description let the root's help test check that trailing
  // white space is trimmed.
  CommandTreeTest() : root_("app", "App short", "App long\n\n") {
    // A persistent flag on the root, so group and leaf show it under "Global Flags" and accept it
    // after their own names.
    root_.persistent_flags().AddString("output", 'o', &output_, "text", "output format");
    root_.set_pre_run_hook([this] { trace_ += "pre-run;"; });
    auto group = std::make_unique<Command>("group", "Groups things");
    group_ = group.get();
    // Hidden, so it must not show in kGroupHelp's "Flags" section, which lists only the generated
    // help flag.
    group_->flags().AddBool("dry", '\0', &dry_, false, "").hidden = true;
    // AddCommand returns the added child, which lets the alias be set in the same statement.
    group_->AddCommand(Runnable("leaf <name>", "Leaf")).set_aliases({"lf"});
    group_->AddCommand(Runnable("a-very-long-name", "Long one"));
    group_->AddCommand(Runnable("secret", "Not listed")).set_hidden(true);
    root_.AddCommand(std::move(group));
  }

  // A command whose action records its name, how it was called and its words, and
  // fails when the first word is "fail".
  std::unique_ptr<Command> Runnable(std::string use, std::string short_description) {
    auto command = std::make_unique<Command>(std::move(use), std::move(short_description));
    // Trace entries look like "leaf(lf) x": the name, then called_as, then each positional word.
    command->set_run([this](const Call& call) {
      trace_ += call.command.Name() + "(" + call.command.called_as() + ")";
      for (const auto& a : call.args) trace_ += " " + a;
      call.out << "ran\n";
      return !call.args.empty() && call.args[0] == "fail" ? Error::New("boom") : Error();
    });
    return command;
  }

  struct Outcome {
    std::string out, err, error;
  };
  // Each call gets fresh streams, but the fixture state it changes carries into later calls.
  Outcome Execute(const Args& args) {
    std::ostringstream out, err;
    const Error error = root_.Execute(args, out, err);
    return {out.str(), err.str(), error.message()};
  }

  Command root_;
  Command* group_;
  std::string output_, trace_;
  bool dry_ = false;
};

// The name column is as wide as "a-very-long-name" (sixteen characters) plus one blank. Neither
// the hidden "secret" nor the hidden "--dry" flag appears.
constexpr char kGroupHelp[] = R"(Groups things

Usage:
  app group [command]

Available Commands:
  a-very-long-name Long one
  leaf             Leaf

Flags:
  -h, --help   help for group

Global Flags:
  -o, --output string   output format (default "text")

Use "app group [command] --help" for more information about a command.
)";

// The "<name>" from the use line stays, and UseLine appends " [flags]".
constexpr char kLeafUsage[] = R"(Usage:
  app group leaf <name> [flags]

Flags:
  -h, --help   help for leaf

Global Flags:
  -o, --output string   output format (default "text")
)";

TEST_F(CommandTreeTest, HelpLayout) {
  // Names wider than eleven columns widen the name field; hidden commands and
  // flags are left out; a command without action shows its help.
  EXPECT_EQ(Execute({"group"}).out, kGroupHelp);
  EXPECT_EQ(Execute({"group", "nope"}).out, kGroupHelp);  // only the root rejects words
  // "-o json" comes before the first command word and is skipped over, so "help group" is what
  // gets found.
  EXPECT_EQ(Execute({"-o", "json", "help", "group"}).out, kGroupHelp);
  // The alias selects leaf; the help text starts with its short description because it has no long
  // one.
  EXPECT_EQ(Execute({"group", "lf", "--help"}).out, "Leaf\n\n" + std::string(kLeafUsage));
  // The root's long description loses its trailing white space.
  EXPECT_THAT(Execute({}).out, StartsWith("App long\n\nUsage:\n"));
  // Help shown for --help or for a command without an action does not run the hook; only the help
  // subcommand's own run did.
  EXPECT_EQ(trace_, "pre-run;");  // only for the help command
  EXPECT_EQ(output_, "json");
}

TEST_F(CommandTreeTest, RunsTheCommandFound) {
  // "--" ends flag parsing, so "-y" arrives as a positional word and the trace shows no "--".
  EXPECT_EQ(Execute({"group", "-o", "yaml", "leaf", "x", "--", "-y"}).out, "ran\n");
  EXPECT_EQ(trace_, "pre-run;leaf(leaf) x -y");
  EXPECT_EQ(output_, "yaml");
  trace_.clear();
  Execute({"group", "lf"});      // by alias
  Execute({"group", "secret"});  // hidden commands still run
  EXPECT_EQ(trace_, "pre-run;leaf(lf)pre-run;secret(secret)");
  // The completion command is attached only when the first command word asks for completion.
  EXPECT_EQ(root_.FindChild("__complete"), nullptr);
}

TEST_F(CommandTreeTest, ActionErrorIsReportedWithTheUsage) {
  const Outcome got = Execute({"group", "leaf", "fail"});
  EXPECT_EQ(got.error, "boom");
  EXPECT_EQ(got.out, "ran\n");
  // The usage block is written after the error line and is followed by one more newline.
  EXPECT_EQ(got.err, "Error: boom\n" + std::string(kLeafUsage) + "\n");
}

TEST_F(CommandTreeTest, SuggestionsSkipHiddenAndHelp) {
  const struct {
    std::string word, suggestions;
  } cases[] = {
      {"gr", "\n\nDid you mean this?\n\tgroup\n"},     // prefix
      {"GROPU", "\n\nDid you mean this?\n\tgroup\n"},  // distance 2
      {"hlep", ""},                                    // help is never suggested
  };
  for (const auto& c : cases) {
    const Outcome got = Execute({c.word});
    EXPECT_EQ(got.error, "unknown command \"" + c.word + "\" for \"app\"" + c.suggestions);
    // At the root the guidance is a hint to run "--help" instead of the full usage.
    EXPECT_EQ(got.err, "Error: " + got.error + "\nRun 'app --help' for usage.\n");
    EXPECT_EQ(got.out, "");
  }
  EXPECT_EQ(Suggestions(*group_, "secre"), "");
  // Suggestions skip the hidden "secret" even when the word is its prefix.
  EXPECT_EQ(Suggestions(*group_, "LE"), "\n\nDid you mean this?\n\tleaf\n");
}

TEST_F(CommandTreeTest, HelpTopicWordsAreQuoted) {
  // An unknown help topic is no error. A word holding a backtick is shown in double quotes and the
  // others in backquotes.
  const Outcome got = Execute({"help", "a`b", "c"});
  EXPECT_EQ(got.error, "");
  EXPECT_THAT(got.err, StartsWith("Unknown help topic [\"a`b\" `c`]\nUsage:\n  app [command]\n"));
}

TEST_F(CommandTreeTest, CompletesNestedCommands) {
  Outcome got = Execute({"__complete", "group", ""});
  // Command candidates come with their descriptions and end with the same directive line as the
  // prefix case below.
  EXPECT_EQ(got.out, "a-very-long-name\tLong one\nleaf\tLeaf\n:4\n");
  got = Execute({"__complete", "-o", "json", "group", "l"});
  EXPECT_EQ(got.out, "leaf\tLeaf\n:4\n");
  // "-o" takes a value, so the empty word is that value and no candidates are given. ":0" goes
  // with the Default directive reported on err.
  got = Execute({"__completeNoDesc", "-o", ""});
  EXPECT_EQ(got.out, ":0\n");
  EXPECT_EQ(got.err, "Completion ended with directive: ShellCompDirectiveDefault\n");
  got = Execute({"__complete", "group", "leaf", "x", ""});
  // leaf has no subcommands, so nothing is offered for its positional word.
  EXPECT_EQ(got.out, ":0\n");
  // The completion command is hidden from help.
  EXPECT_EQ(Execute({"--help"}).out.find("__complete"), std::string::npos);
}

}  // namespace
}  // namespace thrum::cli
