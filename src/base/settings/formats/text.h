// Small text helpers shared by the hand-written readers.
#ifndef THRUM_BASE_SETTINGS_FORMATS_TEXT_H_
#define THRUM_BASE_SETTINGS_FORMATS_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace thrum::settings::formats {

// `text` without a leading UTF-8 byte order mark.
std::string_view SkipBom(std::string_view text);

// Appends code point `cp` encoded as UTF-8. Surrogates and values above U+10FFFF,
// which have no UTF-8 form, are written as U+FFFD.
void AppendUtf8(char32_t cp, std::string* out);

// The value of `n` hexadecimal digits at the start of `text`, or -1 when `text`
// is shorter or holds another character there. REQUIRES: n <= 8.
std::int64_t ParseHex(std::string_view text, int n);

// Reads a whole decimal integer ("-12", "+7", "0"); false when `text` is not one
// or it does not fit in 64 bits.
bool ParseInt64(std::string_view text, std::int64_t* out);

// Reads a whole decimal floating-point number as strtod does in the C locale,
// without leading blanks: huge values give +-infinity, tiny ones zero or a
// subnormal. False when `text` is not entirely such a number.
bool ParseDouble(std::string_view text, double* out);

// "line <line>: <message>", and with a column "line <line>, column <column>: ...".
Error LineError(int line, std::string_view message);
Error LineError(int line, int column, std::string_view message);

}  // namespace thrum::settings::formats

#endif  // THRUM_BASE_SETTINGS_FORMATS_TEXT_H_
