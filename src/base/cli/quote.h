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

// One byte in single quotes: 'x', '\'', '\\', '\n', and \x escapes for other
// control bytes, DEL and every byte above 0x7f.
std::string QuoteChar(char c);

// `text` in back quotes when that is unambiguous (valid UTF-8 with no back quote and
// no control character other than tab); otherwise strings::Quote(text).
std::string Backquote(std::string_view text);

}  // namespace thrum::cli

#endif  // THRUM_BASE_CLI_QUOTE_H_
