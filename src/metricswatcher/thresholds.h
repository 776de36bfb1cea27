// Parsers for the threshold texts of the resource usage watcher.
//
// Both take the whole text: nothing may stand before or after the value, not
// even white space. Errors carry the parser's own message; the caller adds which
// threshold it was.
//
// The size grammar is matched with RE2. Numbers are converted by
// std::from_chars after a small syntax check written here, because from_chars
// also takes "inf" and "nan", takes no "+", and reports underflow and overflow
// alike.
#ifndef THRUM_METRICSWATCHER_THRESHOLDS_H_
#define THRUM_METRICSWATCHER_THRESHOLDS_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace thrum::metricswatcher {

// Parses a decimal floating-point number: an optional sign, digits with an
// optional fractional part (either side of the point may be empty, not both),
// an optional exponent. Hexadecimal, "inf", "nan" and digit separators are
// rejected. A magnitude beyond the largest finite double is rejected; one too
// small to represent reads as zero.
// Errors: `parsing "<text>": invalid syntax` or `parsing "<text>": value out of
// range`, with the text quoted and escaped.
Result<double> ParseNumber(std::string_view text);

// Parses a memory size into bytes: digits with optional ".digits" groups, at
// most one space, an optional unit letter k, m, g, t or p (any case, decimal
// multipliers 1e3 to 1e15), an optional i and an optional b, e.g. "512",
// "10 kB", "1.5G", "2 GiB". The product is truncated toward zero.
// Errors: "invalid size: '<text>'" when the text has another shape; the number
// parser's message when the number part has more than one point or overflows;
// "size out of range: '<text>'" when the byte count exceeds the signed 64-bit
// range.
Result<std::int64_t> ParseSize(std::string_view text);

}  // namespace thrum::metricswatcher

#endif  // THRUM_METRICSWATCHER_THRESHOLDS_H_
