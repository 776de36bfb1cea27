// Command-line flags: definitions, lookup and parsing.
//
// A flag is a long name ("--config"), an optional one-letter shorthand ("-h"), a
// type (string or boolean), a help text and a variable owned by the caller that the
// parser writes to. Syntax accepted by ParseFlags:
//   --name=value   --name value (string flags)   --name (boolean: true)
//   -x             -xyz (several shorthands)      -x value, -xvalue, -x=value
//   --             ends the flags; every later word is positional
//   -              and any word not starting with "-" is positional
// Flags and positional words may be mixed; a flag given twice keeps the last value.
#ifndef THRUM_BASE_CLI_FLAGS_H_
#define THRUM_BASE_CLI_FLAGS_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace thrum::cli {

enum class FlagType { kString, kBool };

struct Flag {
  std::string name;
  char shorthand = '\0';  // '\0' for none
  FlagType type = FlagType::kString;
  std::string usage;                    // the help text
  std::string default_value;            // as text: "" or "false" show no default in help
  std::string* string_value = nullptr;  // set for kString; not owned
  bool* bool_value = nullptr;           // set for kBool; not owned
  bool hidden = false;                  // left out of help texts
  bool changed = false;                 // set by a parse

  bool is_bool() const { return type == FlagType::kBool; }

  // Stores `value` into the flag's variable. A boolean accepts 1, t, T, TRUE, true,
  // True, 0, f, F, FALSE, false, False. On failure the variable is unchanged and
  // the error reads: invalid argument "<value>" for "<DisplayName()>" flag: <reason>
  Error Set(std::string_view value);

  // "--name", or "-x, --name" with a shorthand.
  std::string DisplayName() const;
};

// Flags in name order. Adding a flag sets its variable to the default at once.
// Flag references stay valid for the life of the set.
class FlagSet {
 public:
  Flag& AddString(std::string name, char shorthand, std::string* target, std::string default_value,
                  std::string usage);
  Flag& AddBool(std::string name, char shorthand, bool* target, bool default_value,
                std::string usage);

  // nullptr when absent.
  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char c);

  const std::map<std::string, Flag, std::less<>>& flags() const { return flags_; }

 private:
  Flag& Add(Flag flag);

  std::map<std::string, Flag, std::less<>> flags_;
};

// The flags a command accepts: several sets searched in order, so that a command's
// own flags come before the ones it inherits.
struct FlagView {
  std::vector<FlagSet*> sets;

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char c) const;
  // Every visible flag once (the first set wins), in name order.
  std::vector<const Flag*> Visible() const;
};

// Parses `args`, setting the flags it names and appending the other words to
// `positional` in order. Stops at the first error, which is one of:
//   unknown flag: --<name>
//   unknown shorthand flag: '<c>' in -<letters from c to the end>
//   bad flag syntax: <word>             (a word beginning with "---" or "--=")
//   flag needs an argument: <word>      (a string flag at the end, long form)
//   flag needs an argument: '<c>' in -<letters>   (same, shorthand form)
//   invalid argument ... (see Flag::Set)
Error ParseFlags(const FlagView& flags, const std::vector<std::string>& args,
                 std::vector<std::string>* positional);

}  // namespace thrum::cli

#endif  // THRUM_BASE_CLI_FLAGS_H_
