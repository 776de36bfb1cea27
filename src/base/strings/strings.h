// Text helpers shared by the whole program: quoting for messages, ASCII case and
// white space, UTF-8 validity and an edit distance. Written by hand because the
// exact quoting (the escapes that log lines and error texts carry) is part of the
// program's output, and the rest is a few lines each.
#ifndef THRUM_BASE_STRINGS_STRINGS_H_
#define THRUM_BASE_STRINGS_STRINGS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace thrum::strings {

// Always double-quotes: escapes \" \\ \a \b \f \n \r \t \v, other ASCII control
// bytes and DEL as \x plus two lower-case hex digits, bytes that are not valid UTF-8
// as \x plus two hex digits each, C1 control characters as \u plus four hex digits;
// other valid UTF-8 is kept as it is.
std::string Quote(std::string_view text);

// `text` as it is when it is plain printable text (Quote() would escape nothing
// in it but quotes and backslashes), else Quote(text): for showing outside text
// where a control character could drive a terminal.
std::string QuoteUnlessPlain(std::string_view text);

// `text` with ASCII letters in lower (upper) case; other bytes, UTF-8 included,
// unchanged.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// True for the ASCII white space bytes: blank, \t, \n, \v, \f and \r.
bool IsAsciiSpace(char c);

// `text` without ASCII white space at its start and end (TrimLeft: at its start).
std::string_view TrimSpace(std::string_view text);
std::string_view TrimLeftSpace(std::string_view text);

// The length (2 to 4) of the valid multi-byte UTF-8 sequence that starts at s[i],
// or 0 when s[i] does not start one (an ASCII byte, a stray or truncated
// sequence). Valid means by RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// True when the valid two-byte sequence at s[i] is a C1 control character
// (U+0080 to U+009F). REQUIRES: Utf8SequenceLength(s, i) == 2.
bool IsC1Control(std::string_view s, size_t i);

// The number of single-character insertions, deletions and substitutions that
// turn `a` into `b`, compared byte by byte after ASCII lower-casing.
int EditDistanceIgnoringCase(std::string_view a, std::string_view b);

}  // namespace thrum::strings

#endif  // THRUM_BASE_STRINGS_STRINGS_H_
