// dotenv reader, written here because no maintained C++ library reads the format.
//
// One NAME=VALUE assignment per line, optionally preceded by "export ". Blank
// lines and lines starting with "#" are skipped. A value is either
//   - unquoted: the rest of the line, where " #" starts a comment, trimmed;
//   - in single quotes: taken literally, and may span lines;
//   - in double quotes: may span lines, with the escapes \n \r \t \\ \" \$
//     (a backslash before any other character stays as written).
// Values are strings and are not expanded: "$" is common in the regular
// expressions a configuration holds. Each name becomes one key exactly as written,
// dots included; a later assignment of a name replaces an earlier one.
#include <string>
#include <utility>

#include "base/settings/formats/readers.h"
#include "base/settings/formats/text.h"
#include "base/strings/strings.h"

namespace thrum::settings::formats {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

class DotenvParser {
 public:
  explicit DotenvParser(std::string_view text) : text_(text) {}

  Error Run(Table* out) {
    while (true) {
      SkipBlanks();
      if (AtEnd()) return Error();
      if (Peek() == '\n') {
        NextLine();
        continue;
      }
      if (Peek() == '#') {
        SkipRestOfLine();
        continue;
      }
      std::string key;
      std::string value;
      if (Error err = ParseAssignment(&key, &value)) return err;
      out->insert_or_assign(std::move(key), std::move(value));
    }
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
  }
  void NextLine() {
    ++pos_;
    ++line_;
  }
  void SkipRestOfLine() {
    while (!AtEnd() && Peek() != '\n') ++pos_;
  }
  std::string_view RestOfLine() const {
    size_t end = text_.find('\n', pos_);
    return text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
  }

  Error ParseAssignment(std::string* key, std::string* value) {
    std::string_view line = RestOfLine();
    if (line.starts_with("export") && line.size() > 6 && IsBlank(line[6])) {
      pos_ += 6;
      SkipBlanks();
      line = RestOfLine();
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return LineError(line_, "expected NAME=VALUE");
    std::string_view name = line.substr(0, eq);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    if (name.empty() || name.find_first_of(" \t\r\"'") != std::string_view::npos) {
      return LineError(line_, "invalid name " + strings::Quote(name));
    }
    *key = std::string(name);
    pos_ += eq + 1;
    SkipBlanks();
    if (!AtEnd() && (Peek() == '"' || Peek() == '\'')) return ParseQuoted(value);
    ParseUnquoted(value);
    return Error();
  }

  void ParseUnquoted(std::string* value) {
    std::string_view rest = RestOfLine();
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == '#' && IsBlank(rest[i - 1])) {
        rest = rest.substr(0, i);
        break;
      }
    }
    pos_ += RestOfLine().size();
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    *value = std::string(rest);
  }

  Error ParseQuoted(std::string* value) {
    char quote = text_[pos_++];
    int start_line = line_;
    value->clear();
    while (true) {
      if (AtEnd()) return LineError(start_line, "unterminated quoted value");
      char c = text_[pos_++];
      if (c == quote) break;
      if (c == '\n') ++line_;
      if (c == '\\' && quote == '"' && !AtEnd()) {
        if (char e = Escaped(text_[pos_])) {
          value->push_back(e);
          ++pos_;
          continue;
        }
        // Not an escape: the backslash stays, and the next character is read as usual.
      }
      value->push_back(c);
    }
    SkipBlanks();
    if (!AtEnd() && Peek() != '\n' && Peek() != '#') {
      return LineError(line_, "unexpected text after the closing quote");
    }
    SkipRestOfLine();
    return Error();
  }

  // The character that "\" + c stands for inside double quotes, or 0 when that
  // is no escape.
  static char Escaped(char c) {
    switch (c) {
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case '\\':
      case '"':
      case '$':
        return c;
      default:
        return 0;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

Error ReadDotenv(std::string_view text, Table* out) {
  Table table;
  if (Error err = DotenvParser(SkipBom(text)).Run(&table)) return err;
  *out = std::move(table);
  return Error();
}

}  // namespace thrum::settings::formats
