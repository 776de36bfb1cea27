// Binding JSON objects to records, field by field.
//
// Keys bind to fields without regard to letter case, an exact match winning
// (FieldIndex). The usual rule folds by Unicode simple case folding; for field
// names made of ASCII, as ours are, that comes down to ASCII case folding plus the
// only two non-ASCII letters that fold to ASCII ones: U+212A KELVIN SIGN ("k") and
// U+017F LATIN SMALL LETTER LONG S ("s"). FoldKey() does exactly that.
//
// Decoder fills fields from Values and keeps the first type error while the
// decoding goes on, so that one bad field does not hide the rest; Fail() records
// an error that stops the decoding at once. A null leaves a field as it is.
//
// Thread-safety: a Decoder belongs to one decoding on one thread.
#ifndef THRUM_BASE_JSON_DECODER_H_
#define THRUM_BASE_JSON_DECODER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/reader.h"

namespace thrum::json {

// key with ASCII letters in lower case, U+212A as "k" and U+017F as "s".
std::string FoldKey(std::string_view key);

// The index of the name that `key` binds to: an exact match, otherwise the first
// name equal under FoldKey(); -1 when there is none.
int FieldIndex(std::string_view key, std::span<const std::string_view> names);

// Where a value goes, for error texts: "field Record.key", or "value" when
// record is empty.
struct Target {
  std::string_view record;
  std::string_view key;
};

class Decoder {
 public:
  // Records "json: cannot unmarshal <v.Describe()> into <target> of type <type>"
  // unless a type error was recorded before.
  void TypeError(const Value& v, Target target, std::string_view type);
  // The text of such a type error, for callers that treat it as fatal.
  static Error MakeTypeError(const Value& v, Target target, std::string_view type);
  // Records an error that ends the decoding; the first one is kept.
  void Fail(Error err);

  // True once Fail() was called: callers stop filling.
  bool stopped() const { return static_cast<bool>(fatal_); }
  // The error of the whole decoding: the fatal one, else the first type error.
  Error error() const { return fatal_ ? fatal_ : type_error_; }

  // Each fills *out from v when v has the right type, leaves it on null, and
  // records a type error otherwise. Integers must be written without fraction or
  // exponent and fit 64 bits signed; `type` names the field's type in errors.
  void Int64(const Value& v, std::int64_t* out, Target target, std::string_view type = "int64");
  void String(const Value& v, std::string* out, Target target);
  void Bool(const Value& v, bool* out, Target target);
  // null gives an absent list; an array gives a new list (null elements as "").
  void StringList(const Value& v, std::optional<std::vector<std::string>>* out, Target target);

 private:
  Error type_error_;
  Error fatal_;
};

}  // namespace thrum::json

#endif  // THRUM_BASE_JSON_DECODER_H_
