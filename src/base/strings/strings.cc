/*
 * Text helpers. Quote writes a string in double quotes with C-style escapes: valid UTF-8 passes
 * through, while invalid bytes and control characters are escaped. QuoteUnlessPlain returns the
 * text itself when Quote would add nothing but the quotes and its escaped quotes and backslashes.
 * The rest are ASCII-only case folding and trimming, the UTF-8 sequence check Quote relies on, and
 * a case-insensitive edit distance.
 */
#include "base/strings/strings.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace thrum::strings {
namespace {

void AppendHexEscape(std::string* out, const char* prefix, unsigned value, int width) {
  char buf[16];
  // "%0*x" pads the hex digits with zeros to width: prefix "\x", width 2 and value 7 give \x07.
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
  // Other control characters and DEL become two-digit hex escapes, for example 0x1B as \x1b.
  if (c < 0x20 || c == 0x7F) {
    AppendHexEscape(out, "\\x", c, 2);
  } else {
    out->push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendEscapedAscii(&out, c);
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(text, i);
    // An invalid lead or continuation byte is escaped alone and the scan resumes at the next byte,
    // so a lone 0xFF becomes \xff.
    if (len == 0) {
      AppendHexEscape(&out, "\\x", c, 2);
      ++i;
    } else if (len == 2 && IsC1Control(text, i)) {
      AppendHexEscape(&out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
  return out;
}

std::string QuoteUnlessPlain(std::string_view text) {
  std::string quoted = Quote(text);
  // Quote() escapes exactly what is not plain: a quoted text longer than the text
  // by its two quotes and its own escaped quotes and backslashes hides something.
  const size_t plain = 2 + text.size() + std::count(text.begin(), text.end(), '"') +
                       std::count(text.begin(), text.end(), '\\');
  return quoted.size() == plain ? std::string(text) : quoted;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change; bytes from 0x80 up are untouched, so UTF-8 text stays valid.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The six whitespace characters of the C locale, fixed whatever the current locale.
bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimLeftSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimSpace(std::string_view text) {
  text = TrimLeftSpace(text);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // Past the end, at returns 0, which fails every continuation check, so a truncated sequence
  // gives 0.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return at(k) >= lo && at(k) <= hi;
  };
  const unsigned char c = at(0);
  // C0 and C1 are rejected as leads, since they could only start overlong encodings.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte must be A0 or more, which rules out overlong forms; after ED it
    // must be at most 9F, which rules out surrogates U+D800 to U+DFFF.
    const bool second = c == 0xE0 ? cont(1, 0xA0) : c == 0xED ? cont(1, 0x80, 0x9F) : cont(1);
    return second && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the second byte must be 90 or more, which rules out overlong forms; after F4 it
    // must be at most 8F, which keeps code points at or below U+10FFFF.
    const bool second = c == 0xF0 ? cont(1, 0x90) : c == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1);
    return second && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Reads s[i + 1] unchecked, so it needs a two-byte sequence at i; Quote calls it only after
// Utf8SequenceLength returned 2.
bool IsC1Control(std::string_view s, size_t i) {
  // U+0080 to U+009F are C2 80 to C2 9F.
  return static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
}

// Counts the insertions, deletions and substitutions, each costing 1, after folding ASCII case:
// "Color" and "colour" give 1.
int EditDistanceIgnoringCase(std::string_view a, std::string_view b) {
  const std::string s = AsciiLower(a);
  const std::string t = AsciiLower(b);
  // One row of the classic dynamic-programming table at a time.
  std::vector<int> row(t.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (size_t i = 1; i <= s.size(); ++i) {
    // diagonal holds the previous row's value at j-1, which is read before row[j] is overwritten.
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= t.size(); ++j) {
      const int above = row[j];
      const int cost = s[i - 1] == t[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  // With an empty a, the loop never runs and the result is the length of b.
  return row[t.size()];
}

}  // namespace thrum::strings
