// Answering a key: the environment, then the file layer, then the defaults.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "base/settings/keys.h"
#include "base/settings/registry.h"
#include "base/strings/strings.h"

namespace thrum::settings {
namespace {

bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v.v); }

std::string DoubleToText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The longest shortest-form fixed text of a double (the smallest subnormal) is
  // about 330 characters.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "";
  return std::string(buf, end);
}

// Failed (table, first part) searches, so that a key of many parts over a table
// with many dotted keys is answered in polynomial time.
using Misses = std::set<std::pair<const Table*, size_t>>;

// Looks up parts [begin, end) of `path` in `table`: the longest leading run of parts
// joined by "." first, descending into tables for the rest. Null values count as
// absent. Returns nullptr when nothing is found; otherwise *keys holds the keys
// taken on the way down.
const Value* SearchPrefixes(const Table& table, const std::vector<std::string>& path, size_t begin,
                            Misses* misses, std::vector<std::string>* keys) {
  if (misses->count({&table, begin}) > 0) return nullptr;
  for (size_t end = path.size(); end > begin; --end) {
    auto it = table.find(JoinKey(path, begin, end));
    if (it == table.end()) continue;
    const Value& next = it->second;
    if (end == path.size()) {
      if (IsNull(next)) continue;
      keys->push_back(it->first);
      return &next;
    }
    if (const Table* sub = std::get_if<Table>(&next.v)) {
      keys->push_back(it->first);
      if (const Value* found = SearchPrefixes(*sub, path, end, misses, keys)) return found;
      keys->pop_back();
    }
  }
  misses->insert({&table, begin});
  return nullptr;
}

// Looks up `path` by exact nested keys; nullptr when absent or null. When a
// leading part of the path holds a value that is neither a table nor null,
// *shadowing becomes that part's key.
const Value* SearchNested(const Table& table, const std::vector<std::string>& path,
                          std::optional<std::string>* shadowing) {
  const Table* current = &table;
  for (size_t i = 0; i < path.size(); ++i) {
    auto it = current->find(path[i]);
    if (it == current->end() || IsNull(it->second)) return nullptr;
    if (i + 1 == path.size()) return &it->second;
    current = std::get_if<Table>(&it->second.v);
    if (current == nullptr) {
      *shadowing = JoinKey(path, 0, i + 1);
      return nullptr;
    }
  }
  return nullptr;
}

std::string Replace(std::string_view text,
                    const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return std::string(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [from, to] : pairs) {
      if (!from.empty() && text.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace

std::optional<std::string> ProcessEnv(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string ValueToText(const Value& value) {
  struct Visitor {
    std::string operator()(const std::monostate&) const { return ""; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return DoubleToText(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Date& d) const { return d.text; }
    std::string operator()(const List&) const { return ""; }
    std::string operator()(const Table&) const { return ""; }
  };
  return std::visit(Visitor{}, value.v);
}

Table LowerCaseKeys(Table table) {
  struct Lowerer {
    void operator()(Value& v) const {
      if (Table* t = std::get_if<Table>(&v.v)) {
        *t = LowerCaseKeys(std::move(*t));
      } else if (List* l = std::get_if<List>(&v.v)) {
        for (Value& item : *l) (*this)(item);
      }
    }
  };
  Table out;
  for (auto& [key, value] : table) {
    Lowerer{}(value);
    out.insert_or_assign(strings::AsciiLower(key), std::move(value));
  }
  return out;
}

std::string Registry::EnvName(std::string_view key) const {
  std::string name = env_prefix_.empty() ? std::string(key) : env_prefix_ + "_" + std::string(key);
  return Replace(strings::AsciiUpper(name), env_replacer_);
}

std::optional<std::string> Registry::EnvValue(std::string_view key) const {
  std::optional<std::string> value = options_.getenv(EnvName(key));
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> Registry::FromEnv(const std::vector<std::string>& path,
                                             std::optional<std::string>* shadowed) const {
  if (!automatic_env_) return std::nullopt;
  if (auto value = EnvValue(JoinKey(path, 0, path.size()))) return value;
  for (size_t i = 1; i < path.size(); ++i) {
    if (EnvValue(JoinKey(path, 0, i))) {
      *shadowed = EnvName(JoinKey(path, 0, i));
      break;
    }
  }
  return std::nullopt;
}

std::string Registry::EnvVariable(std::string_view key) const {
  return EnvName(strings::AsciiLower(key));
}

std::string Registry::GetString(std::string_view key) const { return Explain(key).value; }

Registry::Explained Registry::Explain(std::string_view key) const {
  using Layer = Origin::Layer;
  std::vector<std::string> path = SplitKey(strings::AsciiLower(key));
  std::optional<std::string> shadowed;
  if (auto value = FromEnv(path, &shadowed)) {
    return {*value, {Layer::kEnvironment, EnvName(JoinKey(path, 0, path.size()))}};
  }
  if (shadowed) return {"", {Layer::kEnvironment, *shadowed, true}};
  Misses misses;
  std::vector<std::string> keys;
  if (const Value* v = SearchPrefixes(file_layer_, path, 0, &misses, &keys)) {
    return {ValueToText(*v), {Layer::kFile, JoinKey(keys, 0, keys.size())}};
  }
  SearchNested(file_layer_, path, &shadowed);
  if (shadowed) return {"", {Layer::kFile, *shadowed, true}};
  if (const Value* v = SearchNested(defaults_, path, &shadowed)) {
    return {ValueToText(*v), {Layer::kDefault, ""}};
  }
  return {"", {}};
}

}  // namespace thrum::settings
