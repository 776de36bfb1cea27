#include "base/settings/formats/toml_keys.h"

#include <string>

#include "base/settings/formats/text.h"

namespace thrum::settings::formats {
namespace {

bool IsSpecial(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '#':
    case '"':
    case '\'':
    case '.':
    case '=':
    case '[':
    case ']':
    case '{':
    case '}':
    case ',':
      return true;
    default:
      return false;
  }
}

class KeyScanner {
 public:
  KeyScanner(std::string_view text, int max_parts) : text_(text), max_parts_(max_parts) {}

  Error Run() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        Reset();
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '"' || c == '\'') {
        int start_line = line_;
        SkipString(c);
        if (!Part()) return LineError(start_line, TooMany());
      } else if (c == '.') {
        if (parts_ > 0 && !after_dot_) {
          after_dot_ = true;
        } else {
          Reset();
        }
        ++pos_;
      } else if (IsSpecial(c)) {
        Reset();
        ++pos_;
      } else {
        while (pos_ < text_.size() && !IsSpecial(text_[pos_])) ++pos_;
        if (!Part()) return LineError(line_, TooMany());
      }
    }
    return Error();
  }

 private:
  std::string TooMany() const {
    return "dotted key with more than " + std::to_string(max_parts_) + " parts";
  }
  void Reset() {
    parts_ = 0;
    after_dot_ = false;
  }
  // Counts one key part; false when the run has become too long.
  bool Part() {
    parts_ = after_dot_ ? parts_ + 1 : 1;
    after_dot_ = false;
    return parts_ <= max_parts_;
  }

  bool AtTriple(char q) const {
    return pos_ + 2 < text_.size() && text_[pos_] == q && text_[pos_ + 1] == q &&
           text_[pos_ + 2] == q;
  }

  // Skips a string starting at pos_ with quote `q`: single-line or multi-line,
  // basic (backslash escapes) or literal. An unterminated single-line string ends
  // at the line end, which the parser then reports.
  void SkipString(char q) {
    bool multi = AtTriple(q);
    pos_ += multi ? 3 : 1;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        if (!multi) return;
        ++line_;
      } else if (c == '\\' && q == '"') {
        ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n') ++line_;
      } else if (c == q && (!multi || AtTriple(q))) {
        pos_ += multi ? 3 : 1;
        // A multi-line string may end in up to two quotes of its own content.
        for (int i = 0; multi && i < 2 && pos_ < text_.size() && text_[pos_] == q; ++i) ++pos_;
        return;
      }
      ++pos_;
    }
  }

  std::string_view text_;
  int max_parts_;
  size_t pos_ = 0;
  int line_ = 1;
  int parts_ = 0;
  bool after_dot_ = false;
};

}  // namespace

Error CheckTomlKeyDepth(std::string_view text, int max_parts) {
  return KeyScanner(text, max_parts).Run();
}

}  // namespace thrum::settings::formats
