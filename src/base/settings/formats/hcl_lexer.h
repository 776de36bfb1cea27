// Tokens of HCL version 1, for the HCL reader.
#ifndef THRUM_BASE_SETTINGS_FORMATS_HCL_LEXER_H_
#define THRUM_BASE_SETTINGS_FORMATS_HCL_LEXER_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace thrum::settings::formats {

struct HclToken {
  enum Kind {
    kEnd,
    kIdent,
    kString,
    kNumber,
    kLBrace,
    kRBrace,
    kLBracket,
    kRBracket,
    kComma,
    kEqual
  };
  Kind kind = kEnd;
  // An identifier or number as written; a string or heredoc decoded.
  std::string text;
  int line = 1;
  int column = 1;
};

// A short description of a token for error messages: "\"}\"", "end of file"...
std::string Describe(const HclToken& token);

// Splits HCL text into tokens. Blanks, line ends and comments ("#" and "//" to the
// end of the line, "/* ... */") separate tokens. Identifiers start with a letter or
// "_" and go on with letters, digits, "_", "-" and "."; bytes of UTF-8 sequences
// count as letters. Numbers are decimal integers or floats with an optional "-",
// or "0x" hexadecimal. Strings are in double quotes on one line, with the
// escapes \a \b \f \n \r \t \v \\ \" \' \xHH \ooo (bytes) and \uXXXX \UXXXXXXXX
// (code points); "${...}" inside a string is kept as written, quotes included.
// Heredocs "<<NAME" end at a line holding only NAME; with "<<-NAME" that line may
// be indented and the lines lose their common indentation. The lexer reads the
// text it was given and never past it.
class HclLexer {
 public:
  explicit HclLexer(std::string_view text) : text_(text) {}

  // Reads the next token (kEnd at the end of the text), or gives an error naming
  // the line and column.
  Error Next(HclToken* token);

 private:
  struct Mark {
    int line;
    int column;
  };

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  void Advance(size_t n = 1);
  Mark Here() const;
  Error FailAt(Mark at, std::string_view message) const;
  Error Fail(std::string_view message) const;
  Error SkipSpaceAndComments();
  void ReadIdent(HclToken* token);
  Error ReadNumber(HclToken* token);
  Error ReadString(HclToken* token);
  Error ReadEscape(std::string* out);
  Error ReadHeredoc(HclToken* token);

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
};

}  // namespace thrum::settings::formats

#endif  // THRUM_BASE_SETTINGS_FORMATS_HCL_LEXER_H_
