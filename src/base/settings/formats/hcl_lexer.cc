/*
 * Splits HCL text into one token per Next call, keeping the line and column of the read position.
 * Next skips blanks and comments, records where the token starts, then picks the reader by the
 * first character: punctuation, ReadString, ReadHeredoc, ReadNumber or ReadIdent. All reading goes
 * through Peek, which gives '\0' past the end, and Advance, which stops at the end and updates
 * line_ and line_start_ at each newline. Errors name either the current position or a Mark saved
 * where a construct began.
 */
#include "base/settings/formats/hcl_lexer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/settings/formats/text.h"
#include "base/strings/strings.h"

namespace thrum::settings::formats {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) {
  // Every byte from 0x80 up counts as a letter, so UTF-8 names pass byte by byte without being
  // checked.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
// With '.' and '-' allowed, a dotted name such as metrics.memory is one identifier token;
// ReadNumber also uses this set to refuse a number glued to a name.
bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c) || c == '-' || c == '.'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view TrimCr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Removes the indentation that all non-blank lines share.
void Dedent(std::vector<std::string_view>* lines) {
  // npos means no non-blank line seen yet; the minimum first non-blank offset wins, so "    one"
  // and "      two" give 4, leaving "one" and "  two".
  size_t indent = std::string_view::npos;
  for (std::string_view l : *lines) {
    size_t n = l.find_first_not_of(" \t");
    if (n != std::string_view::npos) indent = std::min(indent, n);
  }
  // With no non-blank line, nothing is removed.
  if (indent == std::string_view::npos) indent = 0;
  // A blank line shorter than the indent becomes empty instead of overrunning.
  for (std::string_view& l : *lines) l.remove_prefix(std::min(indent, l.size()));
}

}  // namespace

std::string Describe(const HclToken& token) {
  switch (token.kind) {
    case HclToken::kEnd:
      return "end of file";
    case HclToken::kIdent:
      return strings::Quote(token.text);
    case HclToken::kString:
      return "a string";
    case HclToken::kNumber:
      return "number " + token.text;
    case HclToken::kLBrace:
      return "\"{\"";
    case HclToken::kRBrace:
      return "\"}\"";
    case HclToken::kLBracket:
      return "\"[\"";
    case HclToken::kRBracket:
      return "\"]\"";
    case HclToken::kComma:
      return "\",\"";
    case HclToken::kEqual:
      return "\"=\"";
  }
  // Reached only for a kind value outside the enum.
  return "a token";
}

void HclLexer::Advance(size_t n) {
  for (; n > 0 && !AtEnd(); --n) {
    if (text_[pos_++] == '\n') {
      ++line_;
      line_start_ = pos_;
    }
  }
}

HclLexer::Mark HclLexer::Here() const {
  // Columns count bytes from the line start, plus one: line_start_ 10 and pos_ 14 give column 5.
  return Mark{line_, static_cast<int>(pos_ - line_start_) + 1};
}

Error HclLexer::FailAt(Mark at, std::string_view message) const {
  return LineError(at.line, at.column, message);
}

Error HclLexer::Fail(std::string_view message) const { return FailAt(Here(), message); }

Error HclLexer::SkipSpaceAndComments() {
  while (!AtEnd()) {
    char c = Peek();
    // Treating '\r' as a blank means CRLF line ends need no other handling here.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      Advance();
    } else if (c == '#' || (c == '/' && Peek(1) == '/')) {
      while (!AtEnd() && Peek() != '\n') Advance();
    } else if (c == '/' && Peek(1) == '*') {
      size_t end = text_.find("*/", pos_ + 2);
      // pos_ has not moved, so the error names the comment's opening.
      if (end == std::string_view::npos) return Fail("unterminated comment");
      // Advance is used instead of setting pos_ so that newlines inside the comment still count
      // lines.
      Advance(end + 2 - pos_);
    } else {
      break;
    }
  }
  return Error();
}

Error HclLexer::Next(HclToken* token) {
  if (Error err = SkipSpaceAndComments()) return err;
  token->line = line_;
  token->column = static_cast<int>(pos_ - line_start_) + 1;
  // The parser moves text out of the token, so it is cleared here before reuse.
  token->text.clear();
  if (AtEnd()) {
    token->kind = HclToken::kEnd;
    return Error();
  }
  char c = Peek();
  static constexpr std::string_view kPunct = "{}[],=";
  // The character's index in kPunct picks the kind at the same index in kKinds; the two must keep
  // the same order.
  if (size_t p = kPunct.find(c); p != std::string_view::npos) {
    static constexpr HclToken::Kind kKinds[] = {HclToken::kLBrace,   HclToken::kRBrace,
                                                HclToken::kLBracket, HclToken::kRBracket,
                                                HclToken::kComma,    HclToken::kEqual};
    token->kind = kKinds[p];
    Advance();
    return Error();
  }
  if (c == '"') return ReadString(token);
  if (c == '<' && Peek(1) == '<') return ReadHeredoc(token);
  // A '-' starts a number only when a digit follows it; otherwise it ends as an unexpected
  // character.
  if (IsDigit(c) || (c == '-' && IsDigit(Peek(1)))) return ReadNumber(token);
  if (IsLetter(c)) {
    ReadIdent(token);
    return Error();
  }
  return Fail("unexpected character " + strings::Quote(std::string_view(&text_[pos_], 1)));
}

void HclLexer::ReadIdent(HclToken* token) {
  size_t start = pos_;
  while (!AtEnd() && IsIdentChar(Peek())) Advance();
  token->kind = HclToken::kIdent;
  token->text = text_.substr(start, pos_ - start);
}

Error HclLexer::ReadNumber(HclToken* token) {
  // The text is kept as written, sign and 0x prefix included; the parser converts it.
  size_t start = pos_;
  if (Peek() == '-') Advance();
  if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
    Advance(2);
    if (!IsHexDigit(Peek())) return Fail("invalid hexadecimal number");
    while (IsHexDigit(Peek())) Advance();
  } else {
    while (IsDigit(Peek())) Advance();
    if (Peek() == '.') {
      Advance();
      if (!IsDigit(Peek())) return Fail("invalid number: a digit must follow \".\"");
      while (IsDigit(Peek())) Advance();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      if (!IsDigit(Peek())) return Fail("invalid number: a digit must follow the exponent");
      while (IsDigit(Peek())) Advance();
    }
  }
  // A number followed by a letter, '_', '-' or '.' fails here: "12abc" fails at the 'a', and
  // "1.2.3" at the second '.'.
  if (IsIdentChar(Peek())) return Fail("invalid number");
  token->kind = HclToken::kNumber;
  token->text = text_.substr(start, pos_ - start);
  return Error();
}

Error HclLexer::ReadString(HclToken* token) {
  Mark start = Here();
  Advance();  // the opening quote
  token->kind = HclToken::kString;
  // A '$' followed by '{' adds one level, and each '}' while inside takes one away; a '}' outside
  // any "${" is a plain character.
  int braces = 0;  // depth inside "${...}", which is kept as written
  while (true) {
    // A newline ends no string, so a string can never span lines; text over several lines needs a
    // heredoc.
    if (AtEnd() || Peek() == '\n') return FailAt(start, "unterminated string");
    char c = Peek();
    if (c == '"' && braces == 0) break;
    if (c == '$' && Peek(1) == '{') {
      ++braces;
      token->text += "${";
      Advance(2);
    } else if (c == '\\' && braces == 0) {
      if (Error err = ReadEscape(&token->text)) return err;
    } else {
      if (c == '}' && braces > 0) --braces;
      // The protected character is copied without its own check, so an escaped '}' does not close
      // the "${".
      if (c == '\\') {  // inside "${...}": kept, with the character it protects
        token->text += c;
        Advance();
        if (AtEnd() || Peek() == '\n') return FailAt(start, "unterminated string");
        c = Peek();
      }
      token->text += c;
      Advance();
    }
  }
  Advance();  // the closing quote
  return Error();
}

Error HclLexer::ReadEscape(std::string* out) {
  // The mark is the backslash, so "\q" after a = " reports column 6.
  Mark start = Here();
  auto invalid = [&] { return FailAt(start, "invalid escape in string"); };
  Advance();  // the backslash
  char c = Peek();
  static constexpr std::string_view kFrom = "abfnrtv\\\"'";
  static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\\\"'";
  if (size_t p = kFrom.find(c); p != std::string_view::npos && !AtEnd()) {
    out->push_back(kTo[p]);
    Advance();
    return Error();
  }
  int digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
  if (digits > 0) {
    std::int64_t v = ParseHex(text_.substr(pos_ + 1), digits);
    if (v < 0 || (c != 'x' && ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF))) return invalid();
    if (c == 'x') {
      out->push_back(static_cast<char>(v));
    } else {
      AppendUtf8(static_cast<char32_t>(v), out);
    }
    Advance(digits + 1);
    return Error();
  }
  // Exactly three octal digits are needed; \101 gives 65, and \400 would be 256, which is refused.
  if (c >= '0' && c <= '7') {  // three octal digits: one byte
    int v = 0;
    for (int i = 0; i < 3; ++i) {
      char d = Peek(i);
      if (d < '0' || d > '7') return invalid();
      v = v * 8 + (d - '0');
    }
    if (v > 255) return invalid();
    out->push_back(static_cast<char>(v));
    Advance(3);
    return Error();
  }
  return invalid();
}

Error HclLexer::ReadHeredoc(HclToken* token) {
  Advance(2);  // "<<"
  bool indented = Peek() == '-';
  if (indented) Advance();
  size_t start = pos_;
  while (!AtEnd() && IsIdentChar(Peek())) Advance();
  std::string_view marker = text_.substr(start, pos_ - start);
  if (marker.empty()) return Fail("a heredoc needs a marker name after \"<<\"");
  if (Peek() == '\r') Advance();
  if (Peek() != '\n') return Fail("a heredoc marker must end its line");
  // The mark is the line end after the marker, which a missing closing line reports.
  Mark opened = Here();
  Advance();
  std::vector<std::string_view> lines;
  while (true) {
    if (AtEnd())
      return FailAt(opened, "heredoc without its closing line " + strings::Quote(marker));
    // A last line without a newline ends at the text's end; Advance then stops there.
    size_t end = std::min(text_.find('\n', pos_), text_.size());
    std::string_view line = TrimCr(text_.substr(pos_, end - pos_));
    Advance(end - pos_ + 1);
    std::string_view bare = line;
    // Only the comparison ignores the closing line's indentation; content lines stay whole for
    // Dedent.
    if (indented) bare.remove_prefix(std::min(bare.size(), bare.find_first_not_of(" \t")));
    // The closing line must equal the marker exactly, so text after it makes the line content.
    if (bare == marker) break;
    lines.push_back(line);
  }
  if (indented) Dedent(&lines);
  token->kind = HclToken::kString;
  // Each line gets a newline, so a non-empty heredoc ends with one and a heredoc with no lines is
  // empty.
  for (std::string_view l : lines) token->text.append(l).push_back('\n');
  return Error();
}

}  // namespace thrum::settings::formats
