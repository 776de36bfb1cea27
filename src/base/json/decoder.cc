/*
 * Maps JSON object keys to field indices and decodes single values into C++ fields, recording
 * problems in the Decoder instead of stopping. Field lookup tries an exact match before a
 * case-folded one. The scalar helpers leave their output untouched on null, write it when the kind
 * matches, and otherwise record a type error. TypeError and Fail each keep only the first error
 * they receive, so later mismatches never replace the message.
 */
#include "base/json/decoder.h"

#include <utility>

namespace thrum::json {

// Lowercases ASCII letters and maps the Kelvin and long-s sequences onto 'k' and 's'; every other
// byte is copied unchanged, so "UserName" folds to "username".
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out.push_back('k');
      // Skips the sequence's remaining two bytes; the loop's ++i consumes the first.
      i += 2;
    } else if (key.substr(i, 2) == "\xC5\xBF") {  // U+017F LATIN SMALL LETTER LONG S
      out.push_back('s');
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Returns -1 when nothing matches. An exact match anywhere wins over an earlier folded one: for
// names {"id","ID"} and key "ID" the result is 1.
int FieldIndex(std::string_view key, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  std::string folded = FoldKey(key);
  for (size_t i = 0; i < names.size(); ++i) {
    // Each name is folded again on every call.
    if (FoldKey(names[i]) == folded) return static_cast<int>(i);
  }
  return -1;
}

Error Decoder::MakeTypeError(const Value& v, Target target, std::string_view type) {
  // With no record the message says "value"; otherwise, for example, "field User.name".
  std::string where = target.record.empty()
                          ? std::string("value")
                          : "field " + std::string(target.record) + "." + std::string(target.key);
  return Error::New("json: cannot unmarshal " + v.Describe() + " into " + where + " of type " +
                    std::string(type));
}

void Decoder::TypeError(const Value& v, Target target, std::string_view type) {
  if (!type_error_) type_error_ = MakeTypeError(v, target, type);
}

void Decoder::Fail(Error err) {
  if (!fatal_) fatal_ = std::move(err);
}

void Decoder::Int64(const Value& v, std::int64_t* out, Target target, std::string_view type) {
  if (v.is_null()) return;
  std::optional<std::int64_t> n;
  // Non-numbers and numbers that AsInt64 rejects both end as a type error, with out unchanged.
  if (v.kind() == Kind::kNumber) n = v.AsInt64();
  if (n) {
    *out = *n;
  } else {
    TypeError(v, target, type);
  }
}

void Decoder::String(const Value& v, std::string* out, Target target) {
  if (v.is_null()) return;
  if (v.kind() == Kind::kString) {
    *out = v.AsString();
  } else {
    TypeError(v, target, "string");
  }
}

void Decoder::Bool(const Value& v, bool* out, Target target) {
  if (v.is_null()) return;
  if (v.kind() == Kind::kBool) {
    *out = v.AsBool();
  } else {
    TypeError(v, target, "bool");
  }
}

void Decoder::StringList(const Value& v, std::optional<std::vector<std::string>>* out,
                         Target target) {
  // Unlike the scalar helpers, null clears the list.
  if (v.is_null()) {
    out->reset();
    return;
  }
  if (v.kind() != Kind::kArray) {
    TypeError(v, target, "[]string");
    return;
  }
  std::vector<std::string> list;
  // Each element starts as an empty string, so a non-string element records a type error but still
  // leaves "" in its slot, and the list is stored.
  v.ForEachElement([&](Value e) { String(e, &list.emplace_back(), target); });
  *out = std::move(list);
}

}  // namespace thrum::json
