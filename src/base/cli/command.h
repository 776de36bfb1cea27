// A command tree for command-line programs.
//
// A program builds a root Command, adds subcommands and flags, and calls Execute
// with its arguments. Execute finds the command the words name, parses its flags,
// then either prints its help or runs the tree's pre-run hook and the command's
// action. Help texts, usage texts, error texts, the generated "help" subcommand and
// the hidden shell-completion command ("__complete") follow the long-standing
// conventions of command-tree parsers, so that users and completion scripts find
// what they expect.
//
// No library packaged for the platform gives these exact texts and rules, so this
// module is written by hand; it knows nothing of the program that uses it.
//
// Thread-safety: a tree is built and executed on one thread.
#ifndef THRUM_BASE_CLI_COMMAND_H_
#define THRUM_BASE_CLI_COMMAND_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/cli/flags.h"
#include "base/error.h"

namespace thrum::cli {

class Command;
struct FindResult;

// What a run action receives: the command, its positional words (flags removed)
// and the streams for standard output and standard error.
struct Call {
  Command& command;
  const std::vector<std::string>& args;
  std::ostream& out;
  std::ostream& err;
};

// A run action; an error it returns is reported like a flag error (Execute).
using RunFunc = std::function<Error(const Call& call)>;

class Command {
 public:
  // `use` is the use line; its first word is the command's name.
  Command(std::string use, std::string short_description, std::string long_description = "");
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& use() const { return use_; }
  const std::string& short_description() const { return short_; }
  const std::string& long_description() const { return long_; }
  std::string Name() const;
  // The names from the root down to this command, separated by blanks.
  std::string CommandPath() const;
  // The parent's path, a blank and the use line (the use line alone for the root),
  // with " [flags]" appended when the command has visible flags.
  std::string UseLine() const;

  // A hidden command runs when named but is listed and suggested nowhere.
  bool hidden() const { return hidden_; }
  void set_hidden(bool hidden) { hidden_ = hidden; }
  // Other names that select the command.
  const std::vector<std::string>& aliases() const { return aliases_; }
  void set_aliases(std::vector<std::string> aliases) { aliases_ = std::move(aliases); }
  // When set, every word after the command, flags included, is positional.
  bool disable_flag_parsing() const { return disable_flag_parsing_; }
  void set_disable_flag_parsing(bool disable) { disable_flag_parsing_ = disable; }
  // A command without a run action prints its help when executed.
  void set_run(RunFunc run) { run_ = std::move(run); }
  bool Runnable() const { return static_cast<bool>(run_); }
  const RunFunc& run_action() const { return run_; }
  // The name or alias the command was selected by in the last Find.
  const std::string& called_as() const { return called_as_; }

  // Set on the root: runs once before the action of whichever command of the tree
  // runs, after its flags are parsed. It does not run when help is shown instead.
  void set_pre_run_hook(std::function<void()> hook) { pre_run_hook_ = std::move(hook); }
  const std::function<void()>& pre_run_hook() const { return Root().pre_run_hook_; }

  // Flags of this command only, and flags that its subcommands inherit.
  FlagSet& flags() { return flags_; }
  FlagSet& persistent_flags() { return persistent_flags_; }
  // Everything this command accepts: its own flags first, then inherited ones.
  FlagView AllFlags();
  // Visible flags in name order: the command's own (persistent ones included), and
  // the inherited ones not shadowed by its own.
  std::vector<const Flag*> LocalFlagList() const;
  std::vector<const Flag*> InheritedFlagList() const;
  // Defines "-h, --help" ("help for <name>") unless a "help" flag exists.
  void EnsureHelpFlag();
  // True when the parsed "--help" flag is set.
  bool HelpRequested() const;

  // Adds `child` (kept in name order) and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& commands() const { return commands_; }
  Command* parent() const { return parent_; }
  const Command& Root() const;
  Command& Root();
  // The subcommand whose name or alias is exactly `word`, or nullptr.
  Command* FindChild(std::string_view word) const;
  // True for the help subcommand that Execute attaches to the root.
  bool IsHelpCommand() const;
  // Shown in lists and suggestions: not hidden, not the help command, and either
  // runnable or with available subcommands of its own.
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;

  // Runs the tree over `args` (the words after the program name). Call on the
  // root. Writes help and action output to `out`; on failure writes "Error: " and
  // the message, then usage guidance, to `err` and returns the error. Help requests
  // are not errors. Attaches the help subcommand, and the completion command when
  // the first command word is "__complete" or "__completeNoDesc".
  Error Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

 private:
  std::string use_, short_, long_;
  bool hidden_ = false;
  bool disable_flag_parsing_ = false;
  std::vector<std::string> aliases_;
  std::string called_as_;
  RunFunc run_;
  std::function<void()> pre_run_hook_;
  FlagSet flags_, persistent_flags_;
  bool help_value_ = false;
  std::vector<std::unique_ptr<Command>> commands_;
  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;

  friend FindResult Find(Command& root, std::vector<std::string> args);
};

struct FindResult {
  Command* command = nullptr;     // the command found; never null
  std::vector<std::string> args;  // the arguments left for it
  Error err;                      // "unknown command ..." at the root
};

// Walks down from `root` along the command words of `args`: while the first
// command word names a subcommand (exactly, by name or alias), that word is removed
// and the search goes on in the subcommand. Stopping at the root with command words
// left is the error: unknown command "<word>" for "<root path>"<suggestions>.
FindResult Find(Command& root, std::vector<std::string> args);

// The index of the first command word of `args` for `command`. Words are scanned
// from the left: "--" ends the scan; "--name" without "=" naming no boolean flag
// and "-x" naming no boolean shorthand take the next word as their value (and end
// the scan when at most one word follows them); other words beginning with "-" are
// skipped; the first other non-empty word is the command word.
std::optional<std::size_t> FirstCommandWord(Command& command, const std::vector<std::string>& args);

}  // namespace thrum::cli

#endif  // THRUM_BASE_CLI_COMMAND_H_
