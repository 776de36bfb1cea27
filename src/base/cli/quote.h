// Quoting of user-supplied words for error and help messages.
//
// Words typed on a command line can hold anything, including control characters;
// these functions write them so that a message stays one readable line and cannot
// carry terminal escapes.
#ifndef THRUM_BASE_CLI_QUOTE_H_
#define THRUM_BASE_CLI_QUOTE_H_

#include <string>
#include <string_view>

namespace thrum::cli {

// `text` in double quotes with backslash escapes (the logger's quoting): \" \\ \a \b \f \n \r \t
// \v; other ASCII control bytes, DEL and bytes that are not valid UTF-8 as \x and two lower-case
// hex digits; C1 control characters as \u and four hex digits. Other valid UTF-8 is kept as it is.
std::string Quote(std::string_view text);

// One byte in single quotes: 'x', '\'', '\\', '\n', and \x escapes for other
// control bytes, DEL and every byte above 0x7f.
std::string QuoteChar(char c);

// `text` in back quotes when that is unambiguous (valid UTF-8 with no back quote and
// no control character other than tab); otherwise Quote(text).
std::string Backquote(std::string_view text);

// The number of single-character insertions, deletions and substitutions that
// turn `a` into `b`, compared byte by byte after ASCII lower-casing.
int EditDistanceIgnoringCase(std::string_view a, std::string_view b);

// ASCII lower case.
std::string ToLower(std::string_view text);

}  // namespace thrum::cli

#endif  // THRUM_BASE_CLI_QUOTE_H_
