// UTF-8 validity, by the rules of RFC 3629 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
#ifndef THRUM_BASE_JSON_UTF8_H_
#define THRUM_BASE_JSON_UTF8_H_

#include <cstddef>
#include <string_view>

namespace thrum::json {

// The length (2 to 4) of the valid multi-byte sequence that starts at s[i], or 0
// when s[i] does not start one (an ASCII byte, a stray or truncated sequence).
size_t Utf8SequenceLength(std::string_view s, size_t i);

}  // namespace thrum::json

#endif  // THRUM_BASE_JSON_UTF8_H_
