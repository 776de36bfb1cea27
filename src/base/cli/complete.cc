/*
 * Answers shell completion requests through a hidden command. RunComplete receives the words after
 * the command name, the last being the word being completed. Complete runs Find over the others to
 * reach the command being typed and offers either flag names or subcommand names, or nothing when
 * a flag value or a plain positional word is expected. Candidates are printed one per line with or
 * without descriptions, followed by ":<directive number>", while the directive's name goes to
 * standard error.
 */
#include "base/cli/complete.h"

#include <algorithm>
#include <string>
#include <vector>

namespace thrum::cli {
namespace {

// Returning {} gives no candidates with the Default directive.
struct Completion {
  std::vector<std::string> candidates;
  CompletionDirective directive = CompletionDirective::kDefault;
};

// True when `word` is a flag of `command` that takes the next word as its value.
bool TakesValue(Command& command, const std::string& word) {
  // A "--name=value" word already holds its value. A shorthand is looked up only for the
  // two-character form "-x".
  if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) return false;
  const Flag* flag = nullptr;
  if (word[1] == '-') {
    flag = command.AllFlags().Lookup(std::string_view(word).substr(2));
  } else if (word.size() == 2) {
    flag = command.AllFlags().LookupShorthand(word[1]);
  }
  return flag != nullptr && !flag->is_bool();
}

std::vector<std::string> FlagCandidates(const Command& command, std::string_view word) {
  std::vector<const Flag*> flags = command.LocalFlagList();
  for (const Flag* flag : command.InheritedFlagList()) flags.push_back(flag);
  // Local and inherited flags are merged and sorted by name. Each flag offers its long form and
  // then its shorthand, so "-o" matches "-o" but not "--output".
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<std::string> out;
  for (const Flag* flag : flags) {
    const std::string long_form = "--" + flag->name;
    if (long_form.starts_with(word)) out.push_back(long_form + "\t" + flag->usage);
    const std::string short_form = std::string("-") + flag->shorthand;
    if (flag->shorthand != '\0' && short_form.starts_with(word)) {
      out.push_back(short_form + "\t" + flag->usage);
    }
  }
  return out;
}

std::vector<std::string> CommandCandidates(const Command& command, std::string_view word) {
  std::vector<std::string> out;
  for (const auto& child : command.commands()) {
    const std::string name = child->Name();
    // The help command is offered even though IsAvailable excludes it, while hidden commands are
    // not offered.
    if ((child->IsAvailable() || child->IsHelpCommand()) && name.starts_with(word)) {
      out.push_back(name + "\t" + child->short_description());
    }
  }
  return out;
}

Completion Complete(Command& root, const std::vector<std::string>& words) {
  // RunComplete has already rejected an empty word list, so back() has an element.
  const std::string& word = words.back();
  FindResult found = Find(root, std::vector<std::string>(words.begin(), words.end() - 1));
  // An unknown command word gives the Error directive and no candidates.
  if (found.err) return {{}, CompletionDirective::kError};
  Command& command = *found.command;
  // Defining the help flag here is what makes "--help" appear among the flag candidates.
  command.EnsureHelpFlag();
  // When the previous word expects a value, the word being completed is that value, so the shell
  // falls back to its default completion.
  if (!found.args.empty() && TakesValue(command, found.args.back())) return {};
  if (word.starts_with("-")) {
    if (word.find('=') != std::string::npos) return {};
    return {FlagCandidates(command, word), CompletionDirective::kNoFileComp};
  }
  // Subcommands are offered only while no command word is left for this command: a leftover
  // positional such as "x" stops them.
  if (!command.commands().empty() && !FirstCommandWord(command, found.args)) {
    return {CommandCandidates(command, word), CompletionDirective::kNoFileComp};
  }
  return {};
}

// One output line: the first line of the candidate (only the part before the tab
// without descriptions), trimmed.
std::string CandidateLine(std::string candidate, bool with_description) {
  // Both finds may return npos, and the min makes the erase a no-op then; "leaf\tLeaf" becomes
  // "leaf".
  if (!with_description) candidate.erase(std::min(candidate.find('\t'), candidate.size()));
  candidate.erase(std::min(candidate.find('\n'), candidate.size()));
  constexpr std::string_view kSpace = " \t\r\v\f";
  // For an all-blank candidate, find_last_not_of gives npos, and npos + 1 wraps to 0, which
  // empties the string.
  candidate.erase(candidate.find_last_not_of(kSpace) + 1);
  candidate.erase(0, std::min(candidate.find_first_not_of(kSpace), candidate.size()));
  return candidate;
}

Error RunComplete(const Call& call) {
  if (call.args.empty()) return Error::New("requires at least 1 arg(s), only received 0");
  // Read before the search below, which records names again.
  const bool with_description = call.command.called_as() != kCompleteNoDescCommandName;
  const Completion completion = Complete(call.command.Root(), call.args);
  std::string out;
  for (const std::string& candidate : completion.candidates) {
    out += CandidateLine(candidate, with_description) + "\n";
  }
  // The directive is written as its integer value, the last line the shell script reads.
  out += ":" + std::to_string(static_cast<int>(completion.directive)) + "\n";
  call.out << out;
  call.err << "Completion ended with directive: " +
                  std::string(DirectiveName(completion.directive)) + "\n";
  // The result is reported even for the Error directive, but it is never returned as an error, so
  // Execute writes no error text.
  return {};
}

}  // namespace

std::string_view DirectiveName(CompletionDirective directive) {
  switch (directive) {
    case CompletionDirective::kError:
      return "ShellCompDirectiveError";
    case CompletionDirective::kNoFileComp:
      return "ShellCompDirectiveNoFileComp";
    case CompletionDirective::kDefault:
      break;
  }
  // Every value not listed above gets the Default name.
  return "ShellCompDirectiveDefault";
}

std::unique_ptr<Command> NewCompletionCommand() {
  auto command =
      std::make_unique<Command>(std::string(kCompleteCommandName) + " [command-line]",
                                "Request shell completion choices for the specified command-line");
  command->set_aliases({std::string(kCompleteNoDescCommandName)});
  command->set_hidden(true);
  // With flag parsing off, words such as "-o" reach RunComplete as positional words. Hidden, the
  // command is listed nowhere, and its alias selects output without descriptions.
  command->set_disable_flag_parsing(true);
  command->set_run(RunComplete);
  return command;
}

}  // namespace thrum::cli
