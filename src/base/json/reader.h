// Reading JSON text the way the API's bodies must be read.
//
// The library (nlohmann-json) checks the syntax; what it does not give is done
// here by hand over the checked text:
//  - Sanitize(): invalid UTF-8 becomes U+FFFD (one per bad byte) and an escaped
//    lone surrogate ("\ud800") becomes "\ufffd", so that such strings read as the
//    replacement character instead of failing the whole text;
//  - Value: a view of one value inside the checked text, with its exact bytes
//    (for raw payloads), its members in document order with duplicates kept (the
//    library's objects are maps and lose both), and strict integers;
//  - ParseFirst(): only the first value of a text is read, the rest is ignored.
// Nesting deeper than kMaxDepth is refused. Walking a value never recurses, so
// deep input cannot exhaust the stack.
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

#include "base/error.h"

namespace thrum::json {

// The deepest nesting of arrays and objects accepted.
inline constexpr int kMaxDepth = 10000;

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// A view of one JSON value (no surrounding blanks) inside text that Parse*()
// has checked. The text must outlive the view.
class Value {
 public:
  Value() = default;
  explicit Value(std::string_view raw) : raw_(raw) {}

  Kind kind() const;
  // The exact bytes of the value.
  std::string_view raw() const { return raw_; }
  bool is_null() const { return kind() == Kind::kNull; }

  // REQUIRES: kind() == kBool.
  bool AsBool() const { return raw_[0] == 't'; }
  // The decoded text. REQUIRES: kind() == kString.
  std::string AsString() const;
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
  std::string_view raw_;
};

// A checked JSON text and its first value.
class Document {
 public:
  Value root() const { return Value(text_.substr(begin_, end_ - begin_)); }

 private:
  friend Result<Document> ParseText(std::string_view text, bool whole);
  // The text that root() points into: the caller's, or when that needed
  // sanitizing, a sanitized copy kept here.
  std::string_view text_;
  std::shared_ptr<const std::string> sanitized_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Sanitizes and checks the first JSON value of `text` (blanks around it allowed,
// and a byte order mark before it); whatever follows that value is ignored, even
// when it is not JSON. Text that needs no sanitizing is not copied: the Document
// and its Values then point into `text`, which must outlive them.
Result<Document> ParseFirst(std::string_view text);
// Like ParseFirst(), but the text must hold exactly one value and blanks.
Result<Document> ParseWhole(std::string_view text);

// Replaces each byte that is not part of valid UTF-8 by U+FFFD, and within string
// literals each escaped lone surrogate by "\ufffd".
std::string Sanitize(std::string_view text);

}  // namespace thrum::json

#endif  // THRUM_BASE_JSON_READER_H_
