// Reading JSON text: one path for the API's bodies and for configuration files.
//
// The library (nlohmann-json) parses; its events become nodes, a flat list in
// document order that keeps members in order with duplicates (the library's
// objects are maps and lose both) and each value's exact bytes (raw payloads,
// number texts). The events carry no offsets, so the parser reads through an
// iterator that counts the bytes it takes. Read() hands a caller the root's
// children one at a time and drops each after the call, so a huge text costs no
// more than its largest child. Nesting is bounded and nothing recurses, so deep
// input cannot exhaust the stack.
//
// Hand-written, as no library gives it: Sanitize() (invalid UTF-8 becomes U+FFFD,
// one per bad byte, and an escaped lone surrogate "\ud800" becomes "\ufffd", so
// that such strings read as the replacement character instead of failing the
// whole text), which the API's bodies go through first.
//
// Thread-safety: Document and Value are immutable after construction.
#ifndef THRUM_BASE_JSON_READER_H_
#define THRUM_BASE_JSON_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace thrum::json {

// The deepest nesting of arrays and objects accepted in the API's bodies.
inline constexpr int kMaxDepth = 10000;

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// One value of a read text.
struct Node {
  Kind kind = Kind::kNull;
  size_t begin = 0;  // the value's exact bytes in the text: [begin, end)
  size_t end = 0;
  size_t next = 0;   // the index after this value and all it holds
  std::string key;   // the member's key, decoded, when the value is a member
  std::string text;  // a string's decoded text
};

// The nodes of one value (the first is the value) and the text they point into.
struct Tree {
  std::string_view text;
  std::vector<Node> nodes;
};

// One value of a Tree, which must outlive it. A default Value is null.
class Value {
 public:
  Value() = default;
  Value(const Tree* tree, size_t index) : tree_(tree), index_(index) {}

  Kind kind() const { return tree_ ? node().kind : Kind::kNull; }
  // The exact bytes of the value.
  std::string_view raw() const;
  bool is_null() const { return kind() == Kind::kNull; }

  // REQUIRES: kind() == kBool.
  bool AsBool() const { return raw()[0] == 't'; }
  // The decoded text. REQUIRES: kind() == kString.
  const std::string& AsString() const { return node().text; }
  // The number when it is written as an integer (no fraction, no exponent) and
  // fits 64 bits signed; nothing otherwise. REQUIRES: kind() == kNumber.
  std::optional<std::int64_t> AsInt64() const;

  // Calls fn for each element in order. REQUIRES: kind() == kArray.
  void ForEachElement(const std::function<void(Value)>& fn) const;
  // Calls fn for each member in document order, duplicates included; the key is
  // decoded. REQUIRES: kind() == kObject.
  void ForEachMember(const std::function<void(const std::string& key, Value)>& fn) const;

  // How the value is named in a type error: "string", "bool", "array", "object",
  // "null" or "number" followed by a blank and its text.
  std::string Describe() const;

 private:
  const Node& node() const { return tree_->nodes[index_]; }

  const Tree* tree_ = nullptr;
  size_t index_ = 0;
};

// What Read() hands its caller as it reads; a Value lives only during the call.
struct Visitor {
  // The root as it begins: whole when a scalar, its kind alone when an array or
  // an object. An error ends the reading and is its result.
  std::function<Error(Value root)> root = nullptr;
  // Before each array or object below the root (at `depth` 1 for the root's
  // children), with its key (null for an element): true to have it as its kind
  // and bytes alone, without nodes for what it holds, such as a value that will
  // not be decoded. May be left empty.
  std::function<bool(int depth, const std::string* key, Kind kind)> bytes_only = nullptr;
  // Each element of a root array (key null) or member of a root object.
  std::function<void(const std::string* key, Value value)> child = nullptr;
};

struct ReadOptions {
  int max_depth = kMaxDepth;
  // Whether the text must hold only the value and blanks; otherwise whatever
  // follows the first value is not read.
  bool whole = true;
  // Before "nesting deeper than <max_depth> levels".
  std::string_view depth_error_prefix = "json: ";
};

// Reads text as the library takes it (no sanitizing; a byte order mark only as
// its first bytes) and hands it over to visitor. The error is the library's
// message without its "[json.exception...] " tag, the nesting error, or that of
// the visitor's root(); the reading stops at the first.
Error Read(std::string_view text, const ReadOptions& options, const Visitor& visitor);

// Reads an API body: sanitized (copied only when something must be replaced),
// blanks and a byte order mark allowed before the value, "unexpected end of JSON
// input" without one, nesting bounded by kMaxDepth. ReadFirst() reads only the
// first value, ignoring whatever follows it, even when it is not JSON.
Error ReadFirst(std::string_view text, const Visitor& visitor);
Error ReadWhole(std::string_view text, const Visitor& visitor);

// A read API body with all its nodes.
class Document {
 public:
  Value root() const { return tree_ ? Value(tree_.get(), 0) : Value(); }

 private:
  friend Result<Document> ParseText(std::string_view text, bool whole);
  std::shared_ptr<const std::string> sanitized_;  // when the text needed it
  std::shared_ptr<const Tree> tree_;
};

// Like ReadFirst()/ReadWhole(), keeping the whole tree. Text that needs no
// sanitizing is not copied: the Document then points into `text`, which must
// outlive it.
Result<Document> ParseFirst(std::string_view text);
Result<Document> ParseWhole(std::string_view text);

// Replaces each byte that is not part of valid UTF-8 by U+FFFD, and within string
// literals each escaped lone surrogate by "\ufffd".
std::string Sanitize(std::string_view text);

}  // namespace thrum::json

#endif  // THRUM_BASE_JSON_READER_H_
