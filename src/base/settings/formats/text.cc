/*
 * Small, independent text routines that the hand-written readers share for encoding, number
 * reading and positioned error messages. The only state is the C locale that ParseDouble creates
 * on first use and keeps.
 */
#include "base/settings/formats/text.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>

namespace thrum::settings::formats {

std::string_view SkipBom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

void AppendUtf8(char32_t cp, std::string* out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  // For example, 0xE9 is below 0x800, giving 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::int64_t ParseHex(std::string_view text, int n) {
  // Digits are read most significant first: "00e9" gives ((0*16+0)*16+14)*16+9 = 233.
  if (text.size() < static_cast<size_t>(n)) return -1;
  std::int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

bool ParseInt64(std::string_view text, std::int64_t* out) {
  // from_chars takes no leading "+", so it is stripped here. "+-5" is refused because from_chars
  // would then read "-5", and a lone "+" leaves nothing.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double* out) {
  // std::from_chars gives no value at all for out-of-range input, while files
  // expect 1e400 to read as infinity; strtod_l has the C library's rounding and
  // does not depend on the process locale.
  if (text.empty() || text.size() > 4096) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) return false;  // also rules out "inf", "nan" and hexadecimal forms
  }
  // Created once, on the first call, and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a NUL-terminated string, which a string_view does not promise.
  std::string copy(text);
  char* end = nullptr;
  *out = strtod_l(copy.c_str(), &end, c_locale);
  // The filter still lets through forms such as "1.2.3" or "-". strtod_l stops early on these, so
  // end falls short and the result is false.
  return end == copy.c_str() + copy.size();
}

Error LineError(int line, std::string_view message) {
  return Error::New("line " + std::to_string(line) + ": " + std::string(message));
}

Error LineError(int line, int column, std::string_view message) {
  return Error::New("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                    std::string(message));
}

}  // namespace thrum::settings::formats
