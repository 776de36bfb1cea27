/*
 * Checks the UTF-8 sequence at one position against RFC 3629, using the lead byte to choose the
 * allowed range of each following byte; bytes below 0xC2, ASCII included, give 0.
 */
#include "base/json/utf8.h"

namespace thrum::json {

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // Reads past the end as 0, which no continuation test accepts, so a truncated sequence gives 0.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return at(k) >= lo && at(k) <= hi;
  };
  unsigned char c = at(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // 0xE0 needs a second byte of at least 0xA0 (no overlong form) and 0xED at most 0x9F (no
    // surrogate): "\xED\xA0\x80" gives 0.
    bool second = c == 0xE0 ? cont(1, 0xA0) : c == 0xED ? cont(1, 0x80, 0x9F) : cont(1);
    return second && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    bool second = c == 0xF0 ? cont(1, 0x90) : c == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1);
    return second && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace thrum::json
