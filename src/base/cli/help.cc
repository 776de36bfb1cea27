/*
 * Builds help and usage text from a command's descriptions, subcommands and flags, and runs the
 * help subcommand. UsageText assembles separate blocks and joins them with blank lines.
 * CommandList and FlagBlock pad one column to a shared width so the descriptions line up. RunHelp
 * resolves its words with Find from the root and prints either that command's help or an
 * unknown-topic message.
 */
#include "base/cli/help.h"

#include <algorithm>
#include <vector>

#include "base/cli/quote.h"
#include "base/strings/strings.h"

namespace thrum::cli {
namespace {

constexpr size_t kMinNameWidth = 11;
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string TrimRight(std::string text) {
  // When the text is all white space, find_last_not_of gives npos and npos + 1 wraps to 0, so
  // everything is erased: "  \n" becomes "".
  text.erase(text.find_last_not_of(kWhiteSpace) + 1);
  return text;
}

std::string CommandList(const Command& command) {
  std::vector<const Command*> listed;
  for (const auto& child : command.commands()) {
    // The help command is listed even when IsAvailable rejects it.
    if (child->IsAvailable() || child->IsHelpCommand()) listed.push_back(child.get());
  }
  size_t width = kMinNameWidth;
  // Names are padded to the longest name but never below 11 characters: "help" gets 7 spaces of
  // padding plus the one separating space.
  for (const Command* c : listed) width = std::max(width, c->Name().size());
  std::string text = "Available Commands:";
  for (const Command* c : listed) {
    const std::string name = c->Name();
    text += "\n  " + name + std::string(width - name.size(), ' ') + " " + c->short_description();
  }
  return text;
}

// The flag column: "  -x, --name" or "      --name", plus " string" for string flags.
std::string FlagColumn(const Flag& flag) {
  // Both prefixes are eight characters long, "  -n, --" and "      --", so long names line up
  // whether or not a flag has a shorthand.
  std::string column = flag.shorthand != '\0' ? std::string("  -") + flag.shorthand + ", --"
                                              : std::string("      --");
  column += flag.name;
  if (!flag.is_bool()) column += " string";
  return column;
}

std::string DefaultNote(const Flag& flag) {
  // A boolean shows only " (default true)", and a string default appears quoted, as in ` (default
  // "anon")`.
  if (flag.default_value.empty() || flag.default_value == "false") return "";
  if (flag.is_bool()) return " (default " + flag.default_value + ")";
  return " (default " + strings::Quote(flag.default_value) + ")";
}

std::string FlagBlock(std::string_view title, const std::vector<const Flag*>& flags) {
  size_t width = 0;
  // Usage texts start three spaces past the widest column: with "  -n, --name string" (19) and "
  // --verbose" (15), --verbose gets 19 - 15 + 3 = 7 spaces.
  for (const Flag* flag : flags) width = std::max(width, FlagColumn(*flag).size());
  std::string text(title);
  for (const Flag* flag : flags) {
    const std::string column = FlagColumn(*flag);
    text += "\n" + column + std::string(width - column.size() + 3, ' ') + flag->usage +
            DefaultNote(*flag);
  }
  // Drops trailing white space left by the last usage text or default note.
  return TrimRight(std::move(text));
}

Error RunHelp(const Call& call) {
  Command& root = call.command.Root();
  // Find starts at the root, so "help a b" resolves "a b" the same way a command line would, and
  // it reports an error only for an unknown word at the root.
  FindResult found = Find(root, call.args);
  if (found.err) {
    std::string topic;
    // Each word is quoted on its own, so control characters in a typed topic cannot reach the
    // terminal.
    for (const std::string& word : call.args) topic += (topic.empty() ? "" : " ") + Backquote(word);
    call.err << "Unknown help topic [" + topic + "]\n" + UsageText(root);
    // The unknown topic is reported on the error stream, but the help command still succeeds.
    return {};
  }
  // Defines the help flag before HelpText lists the command's flags.
  found.command->EnsureHelpFlag();
  call.out << HelpText(*found.command);
  return {};
}

}  // namespace

std::string HelpText(const Command& command) {
  std::string text = TrimRight(command.long_description().empty() ? command.short_description()
                                                                  : command.long_description());
  if (!text.empty()) text += "\n\n";
  return text + UsageText(command);
}

std::string UsageText(const Command& command) {
  const bool has_subcommands = command.HasAvailableSubCommands();
  std::string usage = "Usage:";
  if (command.Runnable()) usage += "\n  " + command.UseLine();
  if (has_subcommands) usage += "\n  " + command.CommandPath() + " [command]";
  std::vector<std::string> blocks = {usage};
  if (has_subcommands) blocks.push_back(CommandList(command));
  if (auto local = command.LocalFlagList(); !local.empty()) {
    blocks.push_back(FlagBlock("Flags:", local));
  }
  if (auto inherited = command.InheritedFlagList(); !inherited.empty()) {
    blocks.push_back(FlagBlock("Global Flags:", inherited));
  }
  if (has_subcommands) {
    blocks.push_back("Use \"" + command.CommandPath() +
                     " [command] --help\" for more information about a command.");
  }
  std::string text;
  // Blocks are joined with one empty line between them, and the whole text ends with a single
  // newline.
  for (const std::string& block : blocks) text += (text.empty() ? "" : "\n\n") + block;
  return text + "\n";
}

std::string Suggestions(const Command& command, std::string_view typed) {
  const std::string lower_typed = strings::AsciiLower(typed);
  std::string names;
  for (const auto& child : command.commands()) {
    if (!child->IsAvailable()) continue;
    const std::string name = child->Name();
    // A lower-cased prefix also counts, so "Sta" suggests "start" even when the edit distance is
    // larger.
    if (strings::EditDistanceIgnoringCase(typed, name) <= 2 ||
        strings::AsciiLower(name).starts_with(lower_typed)) {
      names += "\t" + name + "\n";
    }
  }
  return names.empty() ? "" : "\n\nDid you mean this?\n" + names;
}

std::unique_ptr<Command> NewHelpCommand(const std::string& root_name) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + root_name +
          " help [path to command] for full details.");
  help->set_run(RunHelp);
  return help;
}

}  // namespace thrum::cli
