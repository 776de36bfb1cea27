// The text helpers of the logger: double formatting, the bare-or-quoted rule and
// the message formatter. Written by hand because the exact output (the shortest
// digits with the exponent switch at 1e-05 and 1e+06, the bare-or-quoted rule
// and its escapes) is part of the log format that readers of the lines parse.
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "base/log/log.h"
#include "base/strings/strings.h"

namespace thrum::log {
namespace {

// Places the shortest digits `digits` with decimal exponent `exp` (the position
// of the first digit) in fixed notation: 1234 with exp 1 gives "12.34".
std::string FixedFromDigits(std::string_view digits, int exp) {
  std::string out;
  if (exp < 0) {
    out = "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits);
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out.append(digits);
    out.append(int_len - digits.size(), '0');
    return out;
  }
  out.append(digits.substr(0, int_len));
  out.push_back('.');
  out.append(digits.substr(int_len));
  return out;
}

bool IsBareByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

// Appends the operand for one verb of Format.
void AppendVerb(std::string* out, char verb, const Value& value) {
  switch (verb) {
    case 's':
    case 'v':
    case 'd':
      out->append(value.text());
      return;
    case 'q':
      out->append(strings::Quote(value.text()));
      return;
    default:
      out->append("%!").push_back(verb);
      out->append("(").append(value.text()).append(")");
  }
}

}  // namespace

std::string FormatDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Scientific form without a precision gives the shortest digits that read back
  // exactly, as "[-]d[.ddd]e±XX".
  std::array<char, 64> buf;
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<size_t>(end - buf.data()));
  size_t e_pos = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(sci);
  bool negative = sci.front() == '-';
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  return (negative ? "-" : "") + FixedFromDigits(digits, exp);
}

std::string QuoteValue(std::string_view value) {
  for (char c : value) {
    if (!IsBareByte(static_cast<unsigned char>(c))) return strings::Quote(value);
  }
  return std::string(value);
}

std::string Format(std::string_view format, std::initializer_list<Value> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out.push_back(format[i]);
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
    } else if (next == args.end()) {
      out.append("%!").push_back(verb);
      out.append("(MISSING)");
    } else {
      AppendVerb(&out, verb, *next++);
    }
  }
  if (next != args.end()) {
    out.append("%!(EXTRA");
    for (; next != args.end(); ++next) out.append(" ").append(next->text());
    out.append(")");
  }
  return out;
}

}  // namespace thrum::log
