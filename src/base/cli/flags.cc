/*
 * Parses command-line words against a FlagView and stores the values into caller-owned variables
 * through Flag::Set. ParseFlags walks the words, sending words that start with "--" to ParseLong
 * and other dash words to ParseShort. Both helpers get the index of the following word, so a flag
 * can take that word as its value. FlagSet keeps flags in a name-ordered map, and FlagView
 * searches several sets in order so that the first set's flag of a given name or shorthand wins.
 */
#include "base/cli/flags.h"

#include <utility>

#include "base/cli/quote.h"
#include "base/strings/strings.h"

namespace thrum::cli {
namespace {

using Args = std::vector<std::string>;

// The boolean spellings accepted on the command line.
bool ParseBool(std::string_view text, bool* value) {
  // Only these twelve exact spellings parse, and the match is case-sensitive, so "yes" or "tRUE"
  // return false and leave *value untouched.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) {
      *value = true;
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) {
      *value = false;
      return true;
    }
  }
  return false;
}

// A word beginning with "--" (but not "--" itself). `*next` indexes the word after
// it and moves past a value taken from there.
Error ParseLong(const FlagView& flags, const std::string& word, const Args& args, size_t* next) {
  // ParseFlags handles "--" itself before calling here, so body holds at least one character and
  // body[0] can be read.
  const std::string_view body = std::string_view(word).substr(2);
  if (body[0] == '-' || body[0] == '=') return Error::New("bad flag syntax: " + word);
  // The name ends at the first "=", so "--name=a=b" gives name "name" and value "a=b"; with no
  // "=", eq is npos and the name is the whole body.
  const size_t eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  Flag* flag = flags.Lookup(name);
  if (flag == nullptr) return Error::New("unknown flag: --" + std::string(name));
  if (eq != std::string_view::npos) return flag->Set(body.substr(eq + 1));
  // A boolean never takes the next word: in "--verbose false" the word "false" stays positional.
  if (flag->is_bool()) return flag->Set("true");
  // A string flag takes the next word whatever it is, even "--all=0", and the post-increment makes
  // ParseFlags skip that word.
  if (*next < args.size()) return flag->Set(args[(*next)++]);
  return Error::New("flag needs an argument: " + word);
}

// A word "-" followed by one or more shorthand letters, each handled in turn; a
// string flag takes the rest of the word (after an optional "=") or the next word.
Error ParseShort(const FlagView& flags, const std::string& word, const Args& args, size_t* next) {
  std::string_view letters = std::string_view(word).substr(1);
  while (!letters.empty()) {
    const char c = letters[0];
    Flag* flag = flags.LookupShorthand(c);
    // Built before the letter is consumed, so the message shows the letters from c to the end: in
    // "-an" a failing 'n' is reported as "'n' in -n".
    const std::string where = QuoteChar(c) + " in -" + std::string(letters);
    if (flag == nullptr) return Error::New("unknown shorthand flag: " + where);
    std::string_view value;
    // The "=" form needs at least one character after the "="; for example "-a=f" gives the
    // boolean -a the value "f".
    if (letters.size() > 2 && letters[1] == '=') {
      value = letters.substr(2);
      letters = {};
    } else if (flag->is_bool()) {
      value = "true";
      letters.remove_prefix(1);
    } else if (letters.size() > 1) {
      value = letters.substr(1);
      letters = {};
    } else if (*next < args.size()) {
      value = args[(*next)++];
      letters = {};
    } else {
      return Error::New("flag needs an argument: " + where);
    }
    // Flags set earlier in the same group keep their new values when a later letter fails.
    if (Error err = flag->Set(value)) return err;
  }
  return {};
}

}  // namespace

// String values are stored as given and cannot fail; only booleans are checked.
Error Flag::Set(std::string_view value) {
  if (is_bool()) {
    bool parsed = false;
    if (!ParseBool(value, &parsed)) {
      return Error::New("invalid argument " + strings::Quote(value) + " for " +
                        strings::Quote(DisplayName()) +
                        " flag: want 1, t, T, TRUE, true, True, 0, f, F, FALSE, false or False");
    }
    *bool_value = parsed;
  } else {
    *string_value = std::string(value);
  }
  // changed is set only after a successful store, so a rejected boolean leaves both its variable
  // and changed as they were.
  changed = true;
  return {};
}

std::string Flag::DisplayName() const {
  if (shorthand == '\0') return "--" + name;
  return std::string("-") + shorthand + ", --" + name;
}

Flag& FlagSet::AddString(std::string name, char shorthand, std::string* target,
                         std::string default_value, std::string usage) {
  *target = default_value;
  // The target has already received the default, before default_value is moved into the flag
  // below.
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.type = FlagType::kString;
  flag.usage = std::move(usage);
  flag.default_value = std::move(default_value);
  flag.string_value = target;
  return Add(std::move(flag));
}

Flag& FlagSet::AddBool(std::string name, char shorthand, bool* target, bool default_value,
                       std::string usage) {
  *target = default_value;
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.type = FlagType::kBool;
  flag.usage = std::move(usage);
  // Kept as text so help can print it; DefaultNote shows nothing for "false".
  flag.default_value = default_value ? "true" : "false";
  flag.bool_value = target;
  return Add(std::move(flag));
}

Flag& FlagSet::Add(Flag flag) {
  std::string name = flag.name;
  // A second flag with the same name replaces the first one in its map entry instead of being
  // added beside it.
  return flags_.insert_or_assign(std::move(name), std::move(flag)).first->second;
}

Flag* FlagSet::Lookup(std::string_view name) {
  auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : &it->second;
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : &it->second;
}

Flag* FlagSet::LookupShorthand(char c) {
  // Flags without a shorthand hold '\0', so this check keeps a '\0' lookup from matching all of
  // them.
  if (c == '\0') return nullptr;
  // A linear scan in name order; if two flags share a shorthand, the one with the smaller name
  // wins.
  for (auto& [name, flag] : flags_) {
    if (flag.shorthand == c) return &flag;
  }
  return nullptr;
}

Flag* FlagView::Lookup(std::string_view name) const {
  // Sets are searched in order, so a command's own flag hides an inherited one of the same name,
  // even one of another type.
  for (FlagSet* set : sets) {
    if (Flag* flag = set->Lookup(name)) return flag;
  }
  return nullptr;
}

Flag* FlagView::LookupShorthand(char c) const {
  for (FlagSet* set : sets) {
    if (Flag* flag = set->LookupShorthand(c)) return flag;
  }
  return nullptr;
}

std::vector<const Flag*> FlagView::Visible() const {
  std::map<std::string_view, const Flag*> by_name;
  for (FlagSet* set : sets) {
    // emplace keeps the first entry for a name, so the earlier set wins, and the map yields the
    // names in sorted order.
    for (const auto& [name, flag] : set->flags()) by_name.emplace(name, &flag);
  }
  std::vector<const Flag*> out;
  for (const auto& [name, flag] : by_name) {
    // Hiding is checked after duplicates are dropped, so a hidden flag also keeps an inherited
    // flag of its name out of the list.
    if (!flag->hidden) out.push_back(flag);
  }
  return out;
}

Error ParseFlags(const FlagView& flags, const Args& args, std::vector<std::string>* positional) {
  for (size_t i = 0; i < args.size();) {
    // i already points past word, so the helpers receive the index of the following word and
    // advance it when they take a value.
    const std::string& word = args[i++];
    // Words shorter than two characters, such as "" and "-", are positional, as is any word not
    // starting with "-".
    if (word.size() < 2 || word[0] != '-') {
      positional->push_back(word);
    } else if (word == "--") {
      // Everything after "--" is positional, including later "-n" or "--" words.
      positional->insert(positional->end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                         args.end());
      break;
    } else if (Error err = word[1] == '-' ? ParseLong(flags, word, args, &i)
                                          : ParseShort(flags, word, args, &i)) {
      return err;
    }
  }
  return {};
}

}  // namespace thrum::cli
