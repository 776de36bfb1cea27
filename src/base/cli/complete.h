// The hidden command that shell completion scripts call.
//
// "<program> __complete <words...>" treats the words as a partial command line
// whose last word is being completed. It prints one candidate per line on standard
// output (a candidate may carry a description after a tab; "__completeNoDesc"
// prints only the part before the tab), then ":" and the directive number, and on
// standard error "Completion ended with directive: " and the directive's name.
//
// Candidates:
//   - a word beginning with "-" (without "="): the flags of the command the earlier
//     words name, "--name" and "-x", that start with the word, with their help texts;
//   - after a flag that takes a value, or for "--name=...": none (file completion);
//   - otherwise, for a command with subcommands and no positional words yet: its
//     available subcommands and the help command whose names start with the word,
//     with their short descriptions;
//   - anything else: none (file completion).
#ifndef THRUM_BASE_CLI_COMPLETE_H_
#define THRUM_BASE_CLI_COMPLETE_H_

#include <memory>
#include <string_view>

#include "base/cli/command.h"

namespace thrum::cli {

// What the shell should do with the candidates, as the completion scripts number it.
enum class CompletionDirective : int {
  kDefault = 0,     // "ShellCompDirectiveDefault": also offer file names
  kError = 1,       // "ShellCompDirectiveError": the line names no command; offer nothing
  kNoFileComp = 4,  // "ShellCompDirectiveNoFileComp": offer only the candidates
};

std::string_view DirectiveName(CompletionDirective directive);

inline constexpr std::string_view kCompleteCommandName = "__complete";
inline constexpr std::string_view kCompleteNoDescCommandName = "__completeNoDesc";

// The hidden "__complete [command-line]" command (alias "__completeNoDesc"). It
// parses no flags; called without words it fails with
// "requires at least 1 arg(s), only received 0".
std::unique_ptr<Command> NewCompletionCommand();

}  // namespace thrum::cli

#endif  // THRUM_BASE_CLI_COMPLETE_H_
