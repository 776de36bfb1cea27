/*
 * Quotes single bytes for flag errors and whole words for help messages, building both on
 * strings::Quote.
 */
#include "base/cli/quote.h"

#include "base/strings/strings.h"

namespace thrum::cli {
std::string QuoteChar(char c) {
  // The logger's quoting, with single quotes around it in place of double ones.
  if (c == '\'') return R"('\'')";
  // Inside single quotes a double quote needs no escape, so it bypasses the double-quoted form.
  if (c == '"') return R"('"')";
  const std::string quoted = strings::Quote(std::string_view(&c, 1));
  // Drops the first and last characters of the double-quoted form and wraps the rest in single
  // quotes, so '\x01' keeps Quote's escape.
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

std::string Backquote(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7f || c == '`') return strings::Quote(text);
      ++i;
      continue;
    }
    const size_t len = strings::Utf8SequenceLength(text, i);
    // A length of 0 marks bytes that are not valid UTF-8, and two-byte C1 controls are rejected
    // like the C0 ones above.
    if (len == 0 || (len == 2 && strings::IsC1Control(text, i))) return strings::Quote(text);
    i += len;
  }
  return "`" + std::string(text) + "`";
}

}  // namespace thrum::cli
