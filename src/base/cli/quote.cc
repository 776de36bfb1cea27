#include "base/cli/quote.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "base/log/log.h"

namespace thrum::cli {
namespace {

// Decodes the UTF-8 sequence at the start of `s`. Returns its length and sets
// `*rune`, or returns 0 when the bytes are not a valid, shortest-form encoding of a
// scalar value.
size_t DecodeRune(std::string_view s, char32_t* rune) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len = b0 < 0x80 ? 1 : b0 < 0xc2 ? 0 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : b0 < 0xf5 ? 4 : 0;
  if (len == 0 || len > s.size()) return 0;
  char32_t r = len == 1 ? b0 : b0 & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3f);
  }
  const bool overlong = (len == 3 && r < 0x800) || (len == 4 && r < 0x10000);
  if (overlong || (r >= 0xd800 && r <= 0xdfff) || r > 0x10ffff) return 0;
  *rune = r;
  return len;
}

}  // namespace

std::string Quote(std::string_view text) { return log::Quote(text); }

std::string QuoteChar(char c) {
  // The logger's quoting, with single quotes around it in place of double ones.
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  const std::string quoted = log::Quote(std::string_view(&c, 1));
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

std::string Backquote(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    const size_t len = DecodeRune(text.substr(i), &rune);
    const bool control =
        rune < 0x20 ? rune != '\t' : (rune == 0x7f || (rune >= 0x80 && rune < 0xa0));
    if (len == 0 || control || rune == '`') return Quote(text);
    i += len;
  }
  return "`" + std::string(text) + "`";
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int EditDistanceIgnoringCase(std::string_view a, std::string_view b) {
  const std::string s = ToLower(a);
  const std::string t = ToLower(b);
  // One row of the classic dynamic-programming table at a time.
  std::vector<int> row(t.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (size_t i = 1; i <= s.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= t.size(); ++j) {
      const int above = row[j];
      const int cost = s[i - 1] == t[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[t.size()];
}

}  // namespace thrum::cli
