// Finding the command that a command line names, and running it.
#include <utility>

#include "base/cli/command.h"
#include "base/cli/complete.h"
#include "base/cli/help.h"
#include "base/strings/strings.h"

namespace thrum::cli {
namespace {

bool IsBoolFlag(const Flag* flag) { return flag != nullptr && flag->is_bool(); }

// True for a flag word that takes the following word as its value while command
// words are searched. Only flags defined at that point count, so a help flag not
// yet defined takes a value.
bool TakesValue(const FlagView& flags, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  if (word.starts_with("--")) return !IsBoolFlag(flags.Lookup(std::string_view(word).substr(2)));
  return word.size() == 2 && word[0] == '-' && !IsBoolFlag(flags.LookupShorthand(word[1]));
}

// Runs `command` with the words left for it: help flag, flags, then help or the
// pre-run hook and the action.
Error Run(Command& command, const std::vector<std::string>& args, std::ostream& out,
          std::ostream& err) {
  command.EnsureHelpFlag();
  std::vector<std::string> positional;
  if (command.disable_flag_parsing()) {
    positional = args;
  } else if (Error parse_err = ParseFlags(command.AllFlags(), args, &positional)) {
    return parse_err;
  }
  if (command.HelpRequested() || !command.Runnable()) {
    out << HelpText(command);
    return {};
  }
  if (const auto& hook = command.pre_run_hook()) hook();
  return command.run_action()(Call{command, positional, out, err});
}

}  // namespace

std::optional<std::size_t> FirstCommandWord(Command& command,
                                            const std::vector<std::string>& args) {
  const FlagView flags = command.AllFlags();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (word.starts_with("-")) {
      if (!TakesValue(flags, word)) continue;
      if (args.size() - i - 1 <= 1) break;  // the value would be the last word
      ++i;
    } else if (!word.empty()) {
      return i;
    }
  }
  return std::nullopt;
}

FindResult Find(Command& root, std::vector<std::string> args) {
  Command* command = &root;
  while (auto index = FirstCommandWord(*command, args)) {
    Command* child = command->FindChild(args[*index]);
    if (child == nullptr) break;
    child->called_as_ = args[*index];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(*index));
    command = child;
  }
  FindResult result{command, std::move(args), {}};
  if (command->parent() == nullptr && !command->commands().empty()) {
    if (auto index = FirstCommandWord(*command, result.args)) {
      const std::string& word = result.args[*index];
      result.err = Error::New("unknown command " + strings::Quote(word) + " for " +
                              strings::Quote(command->CommandPath()) + Suggestions(*command, word));
    }
  }
  return result;
}

Error Command::Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (parent_ != nullptr) return Root().Execute(args, out, err);
  if (help_command_ == nullptr) help_command_ = &AddCommand(NewHelpCommand(Name()));
  if (auto index = FirstCommandWord(*this, args)) {
    const std::string& word = args[*index];
    if ((word == kCompleteCommandName || word == kCompleteNoDescCommandName) &&
        FindChild(kCompleteCommandName) == nullptr) {
      AddCommand(NewCompletionCommand());
    }
  }
  FindResult found = Find(*this, args);
  if (found.err) {
    err << "Error: " + found.err.message() + "\nRun '" + CommandPath() + " --help' for usage.\n";
    return found.err;
  }
  Command& command = *found.command;
  if (Error run_err = Run(command, found.args, out, err)) {
    err << "Error: " + run_err.message() + "\n" + UsageText(command) + "\n";
    return run_err;
  }
  return {};
}

}  // namespace thrum::cli
