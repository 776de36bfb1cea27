/*
 * Reports configuration-file keys and THRUM_ environment variables that match none of the known
 * settings, each with a near known name when Suggest() finds one. FindUnknownKeys() checks the
 * file layer of the last successful read first and the environment names second, so file entries
 * always precede variable entries in its result. Suggest() compares names lowercased, accepting an
 * exact match, a dotted suffix or a small edit distance; ProcessEnvNames() supplies the names from
 * the process environment.
 */
#include "check/unknown_keys.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/strings/strings.h"
#include "start/settings.h"
#include "textfile/textfile.h"

// The POSIX environment array, ended by a null pointer.
extern char** environ;

namespace thrum::check {
namespace {

constexpr std::string_view kEnvPrefix = "THRUM_";
// Longer words are not compared: no misspelling is that long, and the distance
// costs the product of both lengths.
constexpr size_t kMaxCompared = 256;

// True when text is longer than part, ends with it, and has a dot just before it: "metrics.memory"
// with "memory" checks index 14 - 6 - 1 = 7, the dot. Equal strings give false.
bool EndsWithPart(std::string_view text, std::string_view part) {
  return text.size() > part.size() && text.ends_with(part) &&
         text[text.size() - part.size() - 1] == '.';
}

// Every leaf key of `table` (values that are not tables, and empty tables are
// skipped), its parts joined by ".".
void Leaves(const settings::Table& table, const std::string& prefix,
            std::vector<std::string>* out) {
  for (const auto& [key, value] : table) {
    std::string full = prefix.empty() ? key : prefix + "." + key;
    // A nested table recurses with the joined prefix, so only non-table values are pushed and an
    // empty table adds nothing.
    if (const auto* sub = std::get_if<settings::Table>(&value.v)) {
      Leaves(*sub, full, out);
    } else {
      out->push_back(std::move(full));
    }
  }
}

std::vector<std::string> KnownKeys() {
  return std::vector<std::string>(std::begin(start::kSettingKeys), std::end(start::kSettingKeys));
}

std::string Message(const std::string& name, std::string_view what, const std::string& near) {
  std::string text = name + ": unknown " + std::string(what);
  if (!near.empty()) text += " (did you mean " + near + "?)";
  return text;
}

// The read whose contents the file layer holds; nullptr when it is empty.
const settings::Registry::ReadAttempt* InForce(const settings::Registry& registry, size_t* index) {
  const auto& reads = registry.read_attempts();
  // Walks from the last read back, so the latest read without error wins; `i-- > 0` tests before
  // decrementing, so an empty list runs no iteration and i never wraps.
  for (size_t i = reads.size(); i-- > 0;) {
    if (!reads[i].err) {
      *index = i;
      return &reads[i];
    }
  }
  return nullptr;
}

void FileKeys(const settings::Registry& registry, std::vector<UnknownKey>* out) {
  size_t index = 0;
  if (InForce(registry, &index) == nullptr) return;
  // The product-wide pass reads first; any later read is the program's own.
  const bool product_file = index == 0;
  std::vector<std::string> product_keys;
  Leaves(registry.defaults(), "", &product_keys);
  std::set<std::string> known_lower;
  // A leaf key is skipped only when it equals the lower-case form of a known name.
  for (const std::string& k : KnownKeys()) known_lower.insert(strings::AsciiLower(k));
  std::vector<std::string> leaves;
  Leaves(registry.file_layer(), "", &leaves);
  for (const std::string& key : leaves) {
    if (known_lower.count(key) > 0) continue;
    const std::string near = Suggest(key, KnownKeys());
    // In the product-wide file, keys with no near known name, and keys that are product-wide
    // settings of their own, go unreported; the program's own file reports every unknown leaf.
    if (product_file && (near.empty() || std::find(product_keys.begin(), product_keys.end(), key) !=
                                             product_keys.end())) {
      continue;
    }
    out->push_back({.kind = "file",
                    .name = key,
                    .file = registry.file_layer_path(),
                    .suggestion = near,
                    .message = Message(key, "key", near)});
  }
}

void EnvKeys(const settings::Registry& registry, const std::vector<std::string>& names,
             std::vector<UnknownKey>* out) {
  std::vector<std::string> known;
  // The variable names of every known setting, plus two read outside the registry; matched
  // exactly, case included.
  for (const std::string& k : KnownKeys()) known.push_back(registry.EnvVariable(k));
  known.push_back(start::kStallBoundVariable);  // read by the agent itself, not the registry
  known.push_back(textfile::kVariable);         // as well
  std::vector<std::string> sorted = names;
  // Sorted so the report's order does not depend on the order of the environment.
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) {
    // Skipped when shorter than the prefix, when its first six characters are not THRUM_ in any
    // case, or when it is a known name exactly; "thrum_apiurl" passes the first two tests and is
    // not known, so it is reported.
    if (name.size() < kEnvPrefix.size() ||
        strings::AsciiLower(name.substr(0, kEnvPrefix.size())) != strings::AsciiLower(kEnvPrefix) ||
        std::find(known.begin(), known.end(), name) != known.end()) {
      continue;
    }
    const std::string near = Suggest(name, known);
    out->push_back({.kind = "environment",
                    .name = name,
                    .file = "",
                    .suggestion = near,
                    .message = Message(name, "variable", near)});
  }
}

}  // namespace

std::string Suggest(const std::string& word, const std::vector<std::string>& known) {
  // Words over 256 characters get no suggestion.
  if (word.size() > kMaxCompared) return "";
  const std::string lower = strings::AsciiLower(word);
  std::string best;
  int best_distance = 0;
  for (const std::string& candidate : known) {
    const std::string k = strings::AsciiLower(candidate);
    // An exact match ignoring case, or a dotted suffix either way, returns at once, taking the
    // first such candidate in list order.
    if (lower == k) return candidate;
    if (EndsWithPart(lower, k) || EndsWithPart(k, lower)) return candidate;
    const int d = strings::EditDistanceIgnoringCase(lower, k);
    // At most 3 edits, and fewer than half of the known name: "cpu" is not a
    // misspelling of "ram".
    if (d <= 3 && 2 * d < static_cast<int>(k.size()) && (best.empty() || d < best_distance)) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

std::vector<UnknownKey> FindUnknownKeys(const settings::Registry& registry,
                                        const std::vector<std::string>& env_names) {
  std::vector<UnknownKey> out;
  FileKeys(registry, &out);
  EnvKeys(registry, env_names, &out);
  return out;
}

std::vector<std::string> ProcessEnvNames() {
  std::vector<std::string> names;
  // An entry without '=' yields its whole text, since find() returns npos and substr(0, npos)
  // takes everything; a null environ gives no names.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    names.emplace_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

}  // namespace thrum::check
