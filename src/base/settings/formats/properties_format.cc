// Java properties reader, written here because no maintained C++ library reads
// the format. Follows java.util.Properties.load: "#" and "!" comment lines; the
// key ends at the first unescaped "=", ":" or blank, and one "=" or ":" with
// blanks around it separates it from the value; a line ending in an odd number
// of backslashes continues on the next line, whose leading blanks are dropped;
// escapes \t \n \r \f \uXXXX, and a backslash before any other character stands
// for that character. The text is read as UTF-8.
//
// Then "${name}" in a value is replaced by the (expanded) value of property
// `name`; a reference to a property the file lacks stays as written. A reference
// cycle is an error, and the expansion is bounded in depth and in size. Finally
// each key is split at "." into nested tables, with the last part lower-cased.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/settings/formats/readers.h"
#include "base/settings/formats/text.h"
#include "base/strings/strings.h"

namespace thrum::settings::formats {
namespace {

// The most bytes that "${name}" references may add to the file's values.
constexpr size_t kExpansionBudget = 16 << 20;

struct Property {
  std::string key;
  std::string value;
  int line = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s[0])) s.remove_prefix(1);
  return s;
}

bool EndsInOddBackslashes(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// Splits the text into properties; the escapes are still in place.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // The next logical line (continuations joined, comments and blank lines
  // skipped), and the number of the line it starts on. False at the end.
  bool Next(std::string* logical, int* line) {
    std::string_view natural;
    while (NextNatural(&natural)) {
      natural = TrimLeft(natural);
      if (natural.empty() || natural[0] == '#' || natural[0] == '!') continue;
      *line = line_;
      logical->assign(natural);
      // Only the backslashes of the line itself count, so a long run of
      // continued lines is read in linear time.
      for (bool more = EndsInOddBackslashes(natural); more;) {
        logical->pop_back();
        if (!NextNatural(&natural)) break;
        natural = TrimLeft(natural);
        logical->append(natural);
        more = EndsInOddBackslashes(natural);
      }
      return true;
    }
    return false;
  }

 private:
  // A line ends at "\n", "\r\n" or "\r".
  bool NextNatural(std::string_view* out) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = text_.size();
    *out = text_.substr(pos_, end - pos_);
    pos_ = text_.substr(end).starts_with("\r\n") ? end + 2 : end + 1;
    line_ = next_line_++;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 0;
  int next_line_ = 1;
};

Error Unescape(std::string_view raw, int line, std::string* out) {
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out->push_back(raw[i]);
      continue;
    }
    if (++i == raw.size()) break;
    char c = raw[i];
    static constexpr std::string_view kFrom = "tnrf";
    static constexpr std::string_view kTo = "\t\n\r\f";
    if (size_t p = kFrom.find(c); p != std::string_view::npos) {
      out->push_back(kTo[p]);
    } else if (c != 'u') {
      out->push_back(c);
    } else {
      std::int64_t cp = ParseHex(raw.substr(i + 1), 4);
      if (cp < 0) return LineError(line, "malformed \\uXXXX escape");
      i += 4;
      // A UTF-16 surrogate pair written as two escapes is one character.
      std::int64_t low = raw.substr(i + 1, 2) == "\\u" ? ParseHex(raw.substr(i + 3), 4) : -1;
      if (cp >= 0xD800 && cp <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      AppendUtf8(static_cast<char32_t>(cp), out);
    }
  }
  return Error();
}

Error ParseLine(std::string_view logical, int line, Property* out) {
  size_t key_end = 0;
  while (key_end < logical.size()) {
    char c = logical[key_end];
    if (c == '\\') {
      key_end += 2;
    } else if (c == '=' || c == ':' || IsBlank(c)) {
      break;
    } else {
      ++key_end;
    }
  }
  key_end = std::min(key_end, logical.size());
  std::string_view rest = TrimLeft(logical.substr(key_end));
  if (!rest.empty() && (rest[0] == '=' || rest[0] == ':')) rest = TrimLeft(rest.substr(1));
  out->line = line;
  if (Error err = Unescape(logical.substr(0, key_end), line, &out->key)) return err;
  return Unescape(rest, line, &out->value);
}

// Expands "${name}" references, each property once, remembering the results.
class Expander {
 public:
  explicit Expander(std::vector<Property>* props) : props_(*props), state_(props->size()) {
    for (size_t i = 0; i < props_.size(); ++i) last_[props_[i].key] = i;
  }

  // True when property i is the one that counts for its key (the last one).
  bool IsLast(size_t i) const { return last_.at(props_[i].key) == i; }

  Error Expand(size_t i, int depth) {
    if (state_[i] == kDone) return Error();
    if (state_[i] == kActive) {
      return LineError(props_[i].line, "circular reference to " + strings::Quote(props_[i].key));
    }
    if (depth > kMaxDepth) {
      return LineError(props_[i].line,
                       "references nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    state_[i] = kActive;
    std::string out;
    if (Error err = Substitute(props_[i].value, depth, &out)) return err;
    props_[i].value = std::move(out);
    state_[i] = kDone;
    return Error();
  }

 private:
  enum State { kNew, kActive, kDone };

  Error Substitute(std::string_view text, int depth, std::string* out) {
    size_t pos = 0;
    for (size_t open; (open = text.find("${", pos)) != std::string_view::npos;) {
      size_t close = text.find('}', open + 2);
      if (close == std::string_view::npos) break;
      out->append(text.substr(pos, open - pos));
      pos = close + 1;
      auto it = last_.find(std::string(text.substr(open + 2, close - open - 2)));
      if (it == last_.end()) {
        out->append(text.substr(open, pos - open));
        continue;
      }
      if (Error err = Expand(it->second, depth + 1)) return err;
      const std::string& value = props_[it->second].value;
      expanded_ += value.size();
      if (expanded_ > kExpansionBudget) {
        return Error::New("property references expand to more than " +
                          std::to_string(kExpansionBudget >> 20) + " MiB");
      }
      out->append(value);
    }
    out->append(text.substr(pos));
    return Error();
  }

  std::vector<Property>& props_;
  std::vector<State> state_;
  std::unordered_map<std::string, size_t> last_;
  size_t expanded_ = 0;
};

// Stores `value` under the parts of `key`. Where a leading part already holds a
// value that is not a table, the remaining parts are kept as one dotted key
// beside it, so that neither value is lost.
Error Insert(const Property& p, Table* root) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t dot = p.key.find('.', start);
    parts.push_back(p.key.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
    if (parts.size() > static_cast<size_t>(kMaxDepth)) break;
  }
  if (parts.size() > static_cast<size_t>(kMaxDepth)) {
    return LineError(p.line, "key with more than " + std::to_string(kMaxDepth) + " parts");
  }
  parts.back() = strings::AsciiLower(parts.back());
  Table* table = root;
  size_t i = 0;
  for (; i + 1 < parts.size(); ++i) {
    auto [it, added] = table->try_emplace(parts[i], Table());
    if (!std::holds_alternative<Table>(it->second.v)) break;
    table = &std::get<Table>(it->second.v);
  }
  std::string last = parts[i];
  for (++i; i < parts.size(); ++i) last += "." + parts[i];
  table->insert_or_assign(std::move(last), p.value);
  return Error();
}

}  // namespace

Error ReadProperties(std::string_view text, Table* out) {
  std::vector<Property> props;
  LineReader reader(SkipBom(text));
  std::string logical;
  int line = 0;
  while (reader.Next(&logical, &line)) {
    props.emplace_back();
    if (Error err = ParseLine(logical, line, &props.back())) return err;
  }
  Expander expander(&props);
  Table table;
  for (size_t i = 0; i < props.size(); ++i) {
    if (!expander.IsLast(i)) continue;
    if (Error err = expander.Expand(i, 0)) return err;
    if (Error err = Insert(props[i], &table)) return err;
  }
  *out = std::move(table);
  return Error();
}

}  // namespace thrum::settings::formats
