#include "base/json/reader.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/strings/strings.h"

namespace thrum::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// The code unit of "\uXXXX" at s[i], or -1 when s[i] does not start one.
int EscapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, unit, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + i + 6 || s[i + 2] == '-' || s[i + 2] == '+') {
    return -1;
  }
  return unit;
}

// The length of the escape at s[i] (a backslash inside a string), and whether it
// is an escaped lone surrogate, which reads as "\ufffd". Any other escape counts
// as the backslash and an ASCII byte after it; the syntax check judges it later.
struct Escape {
  size_t size;
  bool lone_surrogate;
};
Escape EscapeAt(std::string_view s, size_t i) {
  int unit = EscapedUnit(s, i);
  if (unit < 0) {
    return {i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0x80 ? 2u : 1u, false};
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    int low = EscapedUnit(s, i + 6);
    if (low >= 0xDC00 && low <= 0xDFFF) return {12, false};
    return {6, true};
  }
  return {6, unit >= 0xDC00 && unit <= 0xDFFF};
}

// Sanitizes s into *out; with out null, only tells whether anything would change
// (stopping at the first such byte). Returns whether anything was replaced.
bool SanitizeInto(std::string_view s, std::string* out) {
  bool changed = false;
  bool in_string = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t n = 1;
    std::string_view replacement;
    if (c >= 0x80) {
      n = strings::Utf8SequenceLength(s, i);
      if (n == 0) {
        n = 1;
        replacement = kReplacement;
      }
    } else if (in_string && c == '\\') {
      Escape e = EscapeAt(s, i);
      n = e.size;
      if (e.lone_surrogate) replacement = "\\ufffd";
    } else if (c == '"') {
      in_string = !in_string;
    }
    if (!replacement.empty()) {
      changed = true;
      if (!out) return true;
    }
    if (out) out->append(replacement.empty() ? s.substr(i, n) : replacement);
    i += n;
  }
  return changed;
}

size_t SkipString(std::string_view s, size_t i) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == '"') {
      return j + 1;
    }
  }
  return s.size();
}

bool IsDigit(std::string_view s, size_t j) { return j < s.size() && s[j] >= '0' && s[j] <= '9'; }

// The end of the number that starts at s[i], by the JSON grammar, so that text
// right after a top-level number is not taken for part of it.
size_t SkipNumber(std::string_view s, size_t i) {
  size_t j = i;
  if (j < s.size() && s[j] == '-') ++j;
  if (j < s.size() && s[j] == '0') {
    ++j;
  } else {
    while (IsDigit(s, j)) ++j;
  }
  if (j < s.size() && s[j] == '.' && IsDigit(s, j + 1)) {
    ++j;
    while (IsDigit(s, j)) ++j;
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (IsDigit(s, k)) {
      j = k;
      while (IsDigit(s, j)) ++j;
    }
  }
  return j;
}

// The end of the value that starts at s[i]. Iterative: nesting costs no stack.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    for (size_t j = i; j < s.size();) {
      char c = s[j];
      if (c == '"') {
        j = SkipString(s, j);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return j + 1;
      ++j;
    }
    return s.size();
  }
  if (s[i] == 't' || s[i] == 'n') return std::min(s.size(), i + 4);
  if (s[i] == 'f') return std::min(s.size(), i + 5);
  return SkipNumber(s, i);
}

// Checks syntax and depth through the library's event interface, which builds
// no tree.
class Checker : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override { return Enter(); }
  bool end_array() override { return Leave(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = ex.what();
    size_t tag = what.find("] ");
    error_ = std::string(tag == std::string_view::npos ? what : what.substr(tag + 2));
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    error_ = "json: nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  bool Leave() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string error_;
};

}  // namespace

std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  SanitizeInto(s, &out);
  return out;
}

Result<Document> ParseText(std::string_view text, bool whole) {
  // Valid text is read where it lies: a huge answer is not copied for nothing.
  std::shared_ptr<const std::string> sanitized;
  if (SanitizeInto(text, nullptr)) {
    sanitized = std::make_shared<const std::string>(Sanitize(text));
    text = *sanitized;
  }
  std::string_view s = text;
  size_t begin = SkipBlanks(s, 0);
  // A byte order mark is allowed before the value (RFC 8259 section 8.1).
  if (s.substr(begin, 3) == "\xEF\xBB\xBF") begin = SkipBlanks(s, begin + 3);
  if (begin == s.size()) return {{}, Error::New("unexpected end of JSON input")};
  Checker checker;
  bool ok = nlohmann::json::sax_parse(s.begin() + static_cast<std::ptrdiff_t>(begin), s.end(),
                                      &checker, nlohmann::json::input_format_t::json, whole);
  if (!ok) return {{}, Error::New(checker.error())};
  Result<Document> r;
  r.value.sanitized_ = std::move(sanitized);
  r.value.text_ = s;
  r.value.begin_ = begin;
  r.value.end_ = SkipValue(s, begin);
  return r;
}

Result<Document> ParseFirst(std::string_view text) { return ParseText(text, false); }
Result<Document> ParseWhole(std::string_view text) { return ParseText(text, true); }

Kind Value::kind() const {
  if (raw_.empty()) return Kind::kNull;
  switch (raw_[0]) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBool;
    case '"':
      return Kind::kString;
    case '[':
      return Kind::kArray;
    case '{':
      return Kind::kObject;
    default:
      return Kind::kNumber;
  }
}

std::string Value::AsString() const {
  auto j = nlohmann::json::parse(raw_, nullptr, /*allow_exceptions=*/false);
  return j.is_string() ? j.get<std::string>() : std::string();
}

std::optional<std::int64_t> Value::AsInt64() const {
  if (raw_.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(raw_.data(), raw_.data() + raw_.size(), v);
  if (r.ec != std::errc() || r.ptr != raw_.data() + raw_.size()) return std::nullopt;
  return v;
}

void Value::ForEachElement(const std::function<void(Value)>& fn) const {
  std::string_view s = raw_;
  size_t i = SkipBlanks(s, 1);
  while (i < s.size() && s[i] != ']') {
    size_t end = SkipValue(s, i);
    if (end == i) break;  // not a value: the text was not checked
    fn(Value(s.substr(i, end - i)));
    i = SkipBlanks(s, end);
    if (i < s.size() && s[i] == ',') i = SkipBlanks(s, i + 1);
  }
}

void Value::ForEachMember(const std::function<void(const std::string&, Value)>& fn) const {
  std::string_view s = raw_;
  size_t i = SkipBlanks(s, 1);
  while (i < s.size() && s[i] == '"') {
    size_t key_end = SkipString(s, i);
    std::string key = Value(s.substr(i, key_end - i)).AsString();
    i = SkipBlanks(s, key_end);
    if (i < s.size() && s[i] == ':') i = SkipBlanks(s, i + 1);
    size_t end = SkipValue(s, i);
    if (end == i) break;  // not a value: the text was not checked
    fn(key, Value(s.substr(i, end - i)));
    i = SkipBlanks(s, end);
    if (i < s.size() && s[i] == ',') i = SkipBlanks(s, i + 1);
  }
}

std::string Value::Describe() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number " + std::string(raw_);
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace thrum::json
