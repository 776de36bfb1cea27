// Help and usage texts, suggestions for mistyped commands, and the help subcommand.
#ifndef THRUM_BASE_CLI_HELP_H_
#define THRUM_BASE_CLI_HELP_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/cli/command.h"

namespace thrum::cli {

// The long description (else the short one) without trailing white space, an empty
// line (both left out when there is no description), then UsageText(command).
std::string HelpText(const Command& command);

// The usage text: blocks separated by an empty line, ending in a newline.
//   Usage:               the use line (if runnable) and "<path> [command]" (if the
//                        command has available subcommands)
//   Available Commands:  available subcommands and the help command, in name
//                        order, names padded to 11 characters or the longest name
//   Flags:               the command's own visible flags
//   Global Flags:        visible inherited flags
//   Use "<path> [command] --help" for more information about a command.
//                        (only with available subcommands)
// Flag help texts of one block start three spaces after the longest flag column.
std::string UsageText(const Command& command);

// For an unknown command word: "\n\nDid you mean this?\n" and "\t<name>\n" for each
// available subcommand of `command` within edit distance 2 of `typed` or whose name
// starts with it (both compared in lower case); empty without candidates.
std::string Suggestions(const Command& command, std::string_view typed);

// The "help [command]" subcommand of a root named `root_name`. Without words it
// prints the root's help; with words, the help of the command they name, or
// "Unknown help topic [`w1` `w2`]" and the root's usage on the error stream. It
// never fails.
std::unique_ptr<Command> NewHelpCommand(const std::string& root_name);

}  // namespace thrum::cli

#endif  // THRUM_BASE_CLI_HELP_H_
