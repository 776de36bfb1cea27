/*
 * Gives each Command its place in a tree, its names and paths, its flag lists and its lookup of
 * subcommands. A child links to its parent through parent_ when AddCommand takes ownership of it,
 * so paths, inherited flags and the root's hook are all found by walking parent_ upward. Flag
 * lists are merged through name-keyed maps in which the first entry for a name wins, and hidden
 * flags are dropped only after that merge.
 */
#include "base/cli/command.h"

#include <algorithm>
#include <map>
#include <utility>

namespace thrum::cli {
namespace {

// Adds the visible flags of `set` whose names are not taken yet; a taken name
// shadows the flag even when the earlier one is hidden.
void Collect(const FlagSet& set, std::map<std::string_view, const Flag*>* by_name) {
  // emplace never overwrites, so a flag collected first keeps its name; plain flags are collected
  // before persistent ones.
  for (const auto& [name, flag] : set.flags()) by_name->emplace(name, &flag);
}

// The map yields flags in name order. Hidden flags are dropped only here, after shadowing is
// settled, so a hidden own flag still hides an inherited flag of the same name.
std::vector<const Flag*> VisibleOnly(const std::map<std::string_view, const Flag*>& by_name) {
  std::vector<const Flag*> out;
  for (const auto& [name, flag] : by_name) {
    if (!flag->hidden) out.push_back(flag);
  }
  return out;
}

}  // namespace

Command::Command(std::string use, std::string short_description, std::string long_description)
    : use_(std::move(use)),
      short_(std::move(short_description)),
      long_(std::move(long_description)) {}

Command::~Command() = default;

// With no blank, find returns npos and substr keeps the whole use line; "leaf <name>" gives
// "leaf".
std::string Command::Name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  // For example, the root "app", the child "group" and the grandchild "leaf" give "app group
  // leaf".
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? use_ : parent_->CommandPath() + " " + use_;
  const bool has_flags = !LocalFlagList().empty() || !InheritedFlagList().empty();
  // " [flags]" is not added twice when the use line already has it: "leaf <name>" under "app
  // group" becomes "app group leaf <name> [flags]".
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

FlagView Command::AllFlags() {
  // The order is own flags, own persistent flags, then each ancestor's persistent flags from the
  // nearest ancestor upward.
  FlagView view{{&flags_, &persistent_flags_}};
  for (Command* c = parent_; c != nullptr; c = c->parent_)
    view.sets.push_back(&c->persistent_flags_);
  return view;
}

std::vector<const Flag*> Command::LocalFlagList() const {
  std::map<std::string_view, const Flag*> by_name;
  Collect(flags_, &by_name);
  Collect(persistent_flags_, &by_name);
  return VisibleOnly(by_name);
}

std::vector<const Flag*> Command::InheritedFlagList() const {
  std::map<std::string_view, const Flag*> own;
  Collect(flags_, &own);
  Collect(persistent_flags_, &own);
  std::map<std::string_view, const Flag*> inherited;
  // Nearer ancestors are visited first, so their flag wins a name that is also defined further up.
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& [name, flag] : c->persistent_flags_.flags()) {
      if (!own.contains(name)) inherited.emplace(name, &flag);
    }
  }
  return VisibleOnly(inherited);
}

// Returns early once a "help" flag exists anywhere in reach, so repeated calls define nothing
// more.
void Command::EnsureHelpFlag() {
  if (AllFlags().Lookup("help") != nullptr) return;
  // Takes the shorthand 'h' only while it is free; otherwise the help flag has no shorthand.
  const char shorthand = AllFlags().LookupShorthand('h') == nullptr ? 'h' : '\0';
  flags_.AddBool("help", shorthand, &help_value_, false, "help for " + Name());
}

bool Command::HelpRequested() const {
  const Flag* flag = flags_.Lookup("help");
  if (flag == nullptr) flag = persistent_flags_.Lookup("help");
  // Searches in the same order as AllFlags and stops at the first "help" flag. That flag counts
  // only when it is a bool and is set.
  for (const Command* c = parent_; flag == nullptr && c != nullptr; c = c->parent_) {
    flag = c->persistent_flags_.Lookup("help");
  }
  return flag != nullptr && flag->is_bool() && *flag->bool_value;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  const std::string name = child->Name();
  // upper_bound keeps commands_ sorted by name, and a duplicate name goes after the existing one.
  // The returned reference points into the owned child.
  auto pos = std::upper_bound(commands_.begin(), commands_.end(), name,
                              [](const std::string& n, const auto& c) { return n < c->Name(); });
  return **commands_.insert(pos, std::move(child));
}

const Command& Command::Root() const { return parent_ == nullptr ? *this : parent_->Root(); }

Command& Command::Root() { return parent_ == nullptr ? *this : parent_->Root(); }

Command* Command::FindChild(std::string_view word) const {
  // Children are checked in name order, each by name and then by alias, and the first match wins.
  for (const auto& child : commands_) {
    if (child->Name() == word) return child.get();
    if (std::find(child->aliases_.begin(), child->aliases_.end(), word) != child->aliases_.end()) {
      return child.get();
    }
  }
  return nullptr;
}

// Only the command stored as its parent's help_command_ matches.
bool Command::IsHelpCommand() const { return parent_ != nullptr && parent_->help_command_ == this; }

bool Command::IsAvailable() const {
  // Recurses through HasAvailableSubCommands, so a command without an action counts only when some
  // descendant is available.
  return !hidden_ && !IsHelpCommand() && (Runnable() || HasAvailableSubCommands());
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](const auto& child) { return child->IsAvailable(); });
}

}  // namespace thrum::cli
