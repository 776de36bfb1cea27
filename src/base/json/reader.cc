#include "base/json/reader.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/counting_iterator.h"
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

// Turns the library's events into nodes: one whole tree without a visitor; with
// one, the root and then each child of the root, dropped once handed over.
class Handler final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Handler(std::string_view text, const ReadOptions& options, const Visitor* visitor)
      : options_(options), visitor_(visitor), taken_(text.data()) {
    tree_.text = text;
    if (text.starts_with("\xEF\xBB\xBF")) last_ = 3;  // the library skips it
  }

  bool null() override { return Scalar(Kind::kNull, nullptr); }
  bool boolean(bool) override { return Scalar(Kind::kBool, nullptr); }
  // The lexer reads one byte past a number, so its end is found from its length:
  // the integer's digits (and sign: "-0" reads as 0), or the text of the others.
  bool number_integer(number_integer_t n) override {
    return Number(std::to_string(n).size() + (n == 0 && tree_.text[Begin()] == '-'));
  }
  bool number_unsigned(number_unsigned_t n) override { return Number(std::to_string(n).size()); }
  bool number_float(number_float_t, const string_t& s) override { return Number(s.size()); }
  bool string(string_t& s) override { return Scalar(Kind::kString, &s); }
  bool binary(binary_t&) override { return false; }  // not in JSON text
  bool start_object(std::size_t) override { return Open(Kind::kObject); }
  bool start_array(std::size_t) override { return Open(Kind::kArray); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    last_ = Taken();
    if (skip_ > 0) return true;
    key_ = std::move(k);
    has_key_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = ex.what();
    size_t tag = what.find("] ");
    return Fail(what.substr(tag == std::string_view::npos ? 0 : tag + 2));
  }

  // Reads the text; the error is the first one met.
  Error Run() {
    std::string_view s = tree_.text;
    CountingIterator first(s.data(), &taken_), last(s.data() + s.size(), &taken_);
    nlohmann::json::sax_parse(first, last, this, nlohmann::json::input_format_t::json,
                              options_.whole);
    return error_;
  }
  Tree& tree() { return tree_; }

 private:
  size_t Taken() const { return static_cast<size_t>(taken_ - tree_.text.data()); }

  // Where the value whose first event this is begins: after the blanks and the
  // one separator that follow the previous token, which the parser has checked.
  size_t Begin() const {
    size_t i = SkipBlanks(tree_.text, last_);
    if (i < tree_.text.size() && (tree_.text[i] == ',' || tree_.text[i] == ':')) {
      i = SkipBlanks(tree_.text, i + 1);
    }
    return i;
  }

  bool Fail(std::string_view message) { return Fail(Error::New(std::string(message))); }
  bool Fail(Error err) {
    error_ = std::move(err);
    return false;
  }

  Node& Add(Kind kind, size_t begin, size_t end) {
    Node& n = tree_.nodes.emplace_back();
    n = {kind, begin, end, tree_.nodes.size(), std::move(key_), {}};
    key_.clear();
    has_key_ = false;
    return n;
  }

  bool Number(size_t size) { return Scalar(Kind::kNumber, nullptr, Begin() + size); }
  bool Scalar(Kind kind, std::string* text) { return Scalar(kind, text, Taken()); }
  bool Scalar(Kind kind, std::string* text, size_t end) {
    size_t begin = Begin();
    last_ = end;
    if (skip_ > 0) return true;
    Node& n = Add(kind, begin, last_);
    if (text) n.text = std::move(*text);
    return Ended();
  }

  bool Open(Kind kind) {
    size_t begin = Begin();
    last_ = Taken();
    bool bytes_only = skip_ == 0 && depth_ > 0 && visitor_ && visitor_->bytes_only &&
                      visitor_->bytes_only(depth_, has_key_ ? &key_ : nullptr, kind);
    if (++depth_ > options_.max_depth) {
      return Fail(std::string(options_.depth_error_prefix) + "nesting deeper than " +
                  std::to_string(options_.max_depth) + " levels");
    }
    if (skip_ > 0 || bytes_only) {
      if (skip_++ == 0) Add(kind, begin, begin);
      return true;
    }
    open_.push_back(tree_.nodes.size());
    Add(kind, begin, begin);
    if (!visitor_ || depth_ > 1) return true;
    Error err = visitor_->root(Value(&tree_, 0));  // its kind alone
    return err ? Fail(std::move(err)) : true;
  }

  bool Close() {
    last_ = Taken();
    --depth_;
    size_t i = tree_.nodes.size() - 1;  // the value taken as bytes, if it is one
    if (skip_ > 0) {
      if (--skip_ > 0) return true;
    } else {
      i = open_.back();
      open_.pop_back();
    }
    tree_.nodes[i].end = last_;
    tree_.nodes[i].next = tree_.nodes.size();
    return Ended();
  }

  // After a value ended: a visitor gets it when it is a child of the root, or
  // the root as a scalar (an array or object had root() when it began).
  bool Ended() {
    if (!visitor_ || open_.size() > 1) return true;
    const Node& root = tree_.nodes[0];
    if (open_.size() == 1) {
      visitor_->child(root.kind == Kind::kObject ? &tree_.nodes[1].key : nullptr, Value(&tree_, 1));
      tree_.nodes.resize(1);
    } else if (root.kind != Kind::kArray && root.kind != Kind::kObject) {
      if (Error err = visitor_->root(Value(&tree_, 0))) return Fail(std::move(err));
    }
    return true;
  }

  const ReadOptions& options_;
  const Visitor* visitor_;    // none: one whole tree
  const char* taken_;         // right after the last byte the parser took
  Tree tree_;                 // the nodes being made
  std::vector<size_t> open_;  // the open arrays and objects among them
  size_t last_ = 0;           // the end of the last token read
  int depth_ = 0;             // arrays and objects open
  int skip_ = 0;              // the same within a value taken as bytes
  std::string key_;           // the key of the next value
  bool has_key_ = false;      // whether it has one: it is a member
  Error error_;
};

// An API body made ready for reading: sanitized when it must be, the blanks and
// byte order mark before the value skipped.
struct Body {
  std::shared_ptr<const std::string> sanitized;
  std::string_view text;
};
Result<Body> Prepare(std::string_view text) {
  Body b;
  if (SanitizeInto(text, nullptr)) {
    b.sanitized = std::make_shared<const std::string>(Sanitize(text));
    text = *b.sanitized;
  }
  size_t begin = SkipBlanks(text, 0);
  // A byte order mark is allowed before the value (RFC 8259 section 8.1).
  if (text.substr(begin, 3) == "\xEF\xBB\xBF") begin = SkipBlanks(text, begin + 3);
  if (begin == text.size()) return {{}, Error::New("unexpected end of JSON input")};
  b.text = text.substr(begin);
  return {std::move(b), Error()};
}

Error ReadBody(std::string_view text, bool whole, const Visitor& visitor) {
  auto body = Prepare(text);
  if (body.err) return body.err;
  return Read(body.value.text, ReadOptions{.whole = whole}, visitor);
}

}  // namespace

std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  SanitizeInto(s, &out);
  return out;
}

Error Read(std::string_view text, const ReadOptions& options, const Visitor& visitor) {
  return Handler(text, options, &visitor).Run();
}

Error ReadFirst(std::string_view text, const Visitor& visitor) {
  return ReadBody(text, false, visitor);
}
Error ReadWhole(std::string_view text, const Visitor& visitor) {
  return ReadBody(text, true, visitor);
}

Result<Document> ParseText(std::string_view text, bool whole) {
  auto body = Prepare(text);
  if (body.err) return {{}, body.err};
  ReadOptions options{.whole = whole};
  Handler h(body.value.text, options, nullptr);
  if (Error err = h.Run()) return {{}, err};
  Result<Document> r;
  r.value.sanitized_ = std::move(body.value.sanitized);
  r.value.tree_ = std::make_shared<const Tree>(std::move(h.tree()));
  return r;
}

Result<Document> ParseFirst(std::string_view text) { return ParseText(text, false); }
Result<Document> ParseWhole(std::string_view text) { return ParseText(text, true); }

std::string_view Value::raw() const {
  if (!tree_) return "null";
  return tree_->text.substr(node().begin, node().end - node().begin);
}

std::optional<std::int64_t> Value::AsInt64() const {
  std::string_view s = raw();
  if (s.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

void Value::ForEachElement(const std::function<void(Value)>& fn) const {
  for (size_t i = index_ + 1; i < node().next; i = tree_->nodes[i].next) fn(Value(tree_, i));
}

void Value::ForEachMember(const std::function<void(const std::string&, Value)>& fn) const {
  for (size_t i = index_ + 1; i < node().next; i = tree_->nodes[i].next) {
    fn(tree_->nodes[i].key, Value(tree_, i));
  }
}

std::string Value::Describe() const {
  static constexpr const char* kNames[] = {"null", "bool", "number", "string", "array", "object"};
  std::string name = kNames[static_cast<int>(kind())];
  return kind() == Kind::kNumber ? name + " " + std::string(raw()) : name;
}

}  // namespace thrum::json
