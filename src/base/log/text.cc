// The text helpers of the logger: double formatting, value quoting and the
// message formatter. Written by hand because the exact output (the shortest
// digits with the exponent switch at 1e-05 and 1e+06, the bare-or-quoted rule
// and its escapes) is part of the log format that readers of the lines parse.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/log/log.h"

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

// The length of the valid UTF-8 sequence starting at s[i] (2 to 4), or 0 when the
// bytes there are not one (overlong forms, surrogates and values past U+10FFFF
// included). `code` receives the code point.
size_t Utf8SequenceLength(std::string_view s, size_t i, char32_t* code) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  size_t len;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80, *code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800, *code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000, *code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    *code = (*code << 6) | (byte(i + k) & 0x3F);
  }
  if (*code < min || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
  return len;
}

void AppendHexEscape(std::string* out, const char* prefix, unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, value);
  out->append(buf);
}

void AppendEscapedAscii(std::string* out, unsigned char c) {
  switch (c) {
    case '"':
      out->append("\\\"");
      return;
    case '\\':
      out->append("\\\\");
      return;
    case '\a':
      out->append("\\a");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\v':
      out->append("\\v");
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    AppendHexEscape(out, "\\x", c, 2);
  } else {
    out->push_back(static_cast<char>(c));
  }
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
      out->append(Quote(value.text()));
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

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendEscapedAscii(&out, c);
      ++i;
      continue;
    }
    char32_t code = 0;
    size_t len = Utf8SequenceLength(text, i, &code);
    if (len == 0) {
      AppendHexEscape(&out, "\\x", c, 2);
      ++i;
    } else if (code < 0xA0) {
      AppendHexEscape(&out, "\\u", static_cast<unsigned>(code), 4);  // C1 control
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
  return out;
}

std::string QuoteValue(std::string_view value) {
  for (char c : value) {
    if (!IsBareByte(static_cast<unsigned char>(c))) return Quote(value);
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
