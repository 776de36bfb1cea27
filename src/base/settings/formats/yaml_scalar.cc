/*
 * Types YAML scalar text by tag: a plain scalar is tried in turn as null, bool, integer, float and
 * timestamp, falling back to a string; a core tag forces one type and fails when the text does not
 * fit; any other tag gives the text. A small Cursor that advances only on a match does the pattern
 * checks.
 */
#include "base/settings/formats/yaml_scalar.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/settings/formats/text.h"

namespace thrum::settings::formats {
namespace {

// The rest of a tag after this prefix names the type ResolveTagged checks for.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over a scalar's text for the small patterns of the core schema.
struct Cursor {
  std::string_view s;
  size_t i = 0;

  bool Done() const { return i == s.size(); }
  // The position moves only on a match, so alternatives like Eat('T') || Eat('t') can be tried one
  // after another.
  bool Eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool EatSign() { return Eat('-') || Eat('+'); }
  // Consumes between min and max digits; false when fewer than min are there.
  bool Digits(size_t min, size_t max = std::string_view::npos) {
    size_t n = 0;
    while (i < s.size() && n < max && IsDigit(s[i])) ++i, ++n;
    return n >= min;
  }
};

bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> AsBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Decimal, 0o octal or 0x hexadecimal integers.
std::optional<Value> AsInt(std::string_view s) {
  Cursor c{s};
  c.EatSign();
  // When the text is not a plain signed decimal, the 0o and 0x forms are tried. For example,
  // "0xff" reads the digit "0", stops at "x" without being Done, then from_chars reads "ff" in
  // base 16 to get 255.
  if (!c.Digits(1) || !c.Done()) {
    int base = s.starts_with("0o") ? 8 : s.starts_with("0x") ? 16 : 0;
    // from_chars would take a leading minus, so "0x-5" is rejected explicitly; "0x" has no digits.
    // A sign before the prefix fails starts_with, giving a string.
    if (base == 0 || s.size() == 2 || s[2] == '-') return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, base);
    // A value too large for int64 sets ec, so an oversized hex or octal literal stays a string.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return Value(v);
  }
  std::int64_t v = 0;
  // A decimal that ParseInt64 rejects falls to a double, as with 9223372036854775808.
  if (ParseInt64(s, &v)) return Value(v);
  double d = 0;
  ParseDouble(s, &d);  // too large for 64 bits
  return Value(d);
}

// Plain integers pass here too ("3" gives 3.0); ResolvePlain tries AsInt first, so they stay
// integers there.
std::optional<double> AsFloat(std::string_view s) {
  std::string_view body = s;
  if (body.starts_with('-') || body.starts_with('+')) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    // body is non-empty here, so s[0] exists and holds the sign if there is one.
    return s[0] == '-' ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  Cursor c{s};
  c.EatSign();
  // ".5" needs a digit after the dot, while "5." needs none after it.
  if (c.Eat('.')) {
    if (!c.Digits(1)) return std::nullopt;
  } else {
    if (!c.Digits(1)) return std::nullopt;
    if (c.Eat('.')) c.Digits(0);
  }
  // An exponent must have digits, so "1e" fails, while "e5" failed already for want of a leading
  // digit.
  if (c.Eat('e') || c.Eat('E')) {
    c.EatSign();
    if (!c.Digits(1)) return std::nullopt;
  }
  double d = 0;
  // Trailing text such as the second dot of "1.2.3" leaves the cursor short of the end.
  if (!c.Done() || !ParseDouble(s, &d)) return std::nullopt;
  return d;
}

// 2001-12-14, or 2001-12-14t21:59:43.10-05:00 and its spaced forms.
bool IsTimestamp(std::string_view s) {
  Cursor c{s};
  if (!c.Digits(4, 4) || !c.Eat('-')) return false;
  size_t month = c.i;
  if (!c.Digits(1, 2) || !c.Eat('-')) return false;
  size_t day = c.i;
  if (!c.Digits(1, 2)) return false;
  // For "2001-12-14", month starts at 5 and day at 8; the day has 2 digits and day-month is 3, so
  // both are two-digit. "2001-1-14" fails this and stays a string.
  if (c.Done()) return c.i - day == 2 && day - month == 3;  // date only: exact widths
  // The date and time may be split by T, t, or a run of spaces and tabs.
  if (!c.Eat('T') && !c.Eat('t')) {
    if (!c.Eat(' ') && !c.Eat('\t')) return false;
    while (c.Eat(' ') || c.Eat('\t')) {
    }
  }
  if (!c.Digits(1, 2) || !c.Eat(':') || !c.Digits(2, 2) || !c.Eat(':') || !c.Digits(2, 2)) {
    return false;
  }
  if (c.Eat('.')) c.Digits(0);
  while (c.Eat(' ') || c.Eat('\t')) {
  }
  // After spaces, the string may end or end with "Z"; otherwise an offset such as "-05:00" or "-5"
  // must follow.
  if (c.Done() || c.Eat('Z')) return c.Done();
  if (!c.EatSign() || !c.Digits(1, 2)) return false;
  if (c.Eat(':') && !c.Digits(2, 2)) return false;
  return c.Done();
}

bool ResolvePlain(std::string_view s, Value* out) {
  // The order matters: "true" would otherwise fall through to a string, and integers must come
  // before the float check that also accepts them.
  if (IsNull(s)) {
    *out = Value();
  } else if (auto b = AsBool(s)) {
    *out = *b;
  } else if (auto i = AsInt(s)) {
    *out = std::move(*i);
  } else if (auto d = AsFloat(s)) {
    *out = *d;
  } else if (IsTimestamp(s)) {
    *out = Date{std::string(s)};
  } else {
    *out = std::string(s);
  }
  return true;
}

// type is the tag with the core prefix removed; str, binary and unknown core types fall to the
// last branch as text.
bool ResolveTagged(std::string_view type, std::string_view s, Value* out) {
  if (type == "null") {
    if (!IsNull(s)) return false;
    *out = Value();
  } else if (type == "bool") {
    auto b = AsBool(s);
    if (!b) return false;
    *out = *b;
  } else if (type == "int") {
    auto i = AsInt(s);
    if (!i) return false;
    *out = std::move(*i);
  } else if (type == "float") {
    if (auto d = AsFloat(s)) {
      *out = *d;
    } else if (auto i = AsInt(s); i && std::holds_alternative<std::int64_t>(i->v)) {
      *out = static_cast<double>(std::get<std::int64_t>(i->v));
    } else if (i) {
      *out = std::move(*i);
    } else {
      return false;
    }
  } else if (type == "timestamp") {
    if (!IsTimestamp(s)) return false;
    *out = Date{std::string(s)};
  } else {
    *out = std::string(s);
  }
  return true;
}

}  // namespace

// "?" marks a plain scalar; quoted "!" and local tags reach the final branch and stay text.
bool ResolveYamlScalar(std::string_view tag, std::string_view text, Value* out) {
  if (tag == "?") return ResolvePlain(text, out);
  if (tag.starts_with(kCoreTag)) return ResolveTagged(tag.substr(kCoreTag.size()), text, out);
  *out = std::string(text);
  return true;
}

}  // namespace thrum::settings::formats
