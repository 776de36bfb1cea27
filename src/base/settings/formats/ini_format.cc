// INI reader on inih's C callback parser.
//
// inih is fed one line at a time through its stream interface rather than
// ini_parse_string, for two reasons. First, the library cuts lines longer than
// its fixed buffer and reads the cut-off rest as a line of its own, which can
// invent keys; the reader sees the buffer size and rejects such a line instead.
// Second, the library reports a value continued on an indented line as the same
// key again, which from the callback alone looks like a repeated key; knowing
// which line is being parsed tells the two apart, so continuation lines are
// joined with "\n" while a repeated key replaces the earlier value.
//
// Each section becomes a table of its keys; keys before the first section go to
// the section "DEFAULT". Names and values are kept as written.
#include <ini.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "base/settings/formats/readers.h"
#include "base/settings/formats/text.h"

namespace thrum::settings::formats {
namespace {

class IniReader {
 public:
  explicit IniReader(std::string_view text) : text_(text) {}

  Error Run(Table* out) {
    int result = ini_parse_stream(&IniReader::ReadLine, this, &IniReader::OnValue, this);
    if (error_) return error_;
    if (result == -2) return Error::New("out of memory");
    if (result != 0) {
      return LineError(result, "expected a [section], a name = value line or a comment");
    }
    *out = std::move(table_);
    return Error();
  }

 private:
  // inih's reader callback, with fgets' contract: copies the next line,
  // newline included, into str (at most num - 1 bytes and a NUL).
  static char* ReadLine(char* str, int num, void* stream) {
    return static_cast<IniReader*>(stream)->NextLine(str, num);
  }

  static int OnValue(void* user, const char* section, const char* name, const char* value) {
    static_cast<IniReader*>(user)->Store(section, name, value);
    return 1;
  }

  char* NextLine(char* str, int num) {
    FinishLine();
    if (pos_ >= text_.size() || error_ || num < 2) return nullptr;
    size_t end = text_.find('\n', pos_);
    end = end == std::string_view::npos ? text_.size() : end + 1;
    line_ = text_.substr(pos_, end - pos_);
    pos_ = end;
    ++line_number_;
    called_ = false;
    // The buffer holds the line, "\r", "\n" and a NUL; the same limit applies
    // whatever the line end, as the library documents it.
    std::string_view content = line_;
    if (content.ends_with('\n')) content.remove_suffix(1);
    if (content.ends_with('\r')) content.remove_suffix(1);
    if (content.size() + 3 > static_cast<size_t>(num)) {
      error_ = LineError(line_number_, "line longer than " + std::to_string(num - 3) + " bytes");
      return nullptr;
    }
    if (line_.find('\0') != std::string_view::npos) {
      error_ = LineError(line_number_, "NUL byte in line");
      return nullptr;
    }
    std::memcpy(str, line_.data(), line_.size());
    str[line_.size()] = '\0';
    return str;
  }

  // After a line is parsed: a section header starts a section in which the
  // library treats no indented line as a continuation until a key is seen.
  void FinishLine() {
    size_t first = line_.find_first_not_of(" \t\v\f\r\n");
    if (!called_ && first != std::string_view::npos && line_[first] == '[') after_key_ = false;
  }

  void Store(const char* section, const char* name, const char* value) {
    bool continued =
        after_key_ && !line_.empty() && std::isspace(static_cast<unsigned char>(line_[0]));
    called_ = true;
    after_key_ = true;
    Value& slot = SectionTable(section)[name];
    if (continued) {
      if (auto* s = std::get_if<std::string>(&slot.v)) {
        s->append("\n").append(value);
        return;
      }
    }
    slot = std::string(value);
  }

  Table& SectionTable(const char* section) {
    std::string name = *section == '\0' ? "DEFAULT" : section;
    auto [it, added] = table_.try_emplace(std::move(name), Table());
    return std::get<Table>(it->second.v);
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string_view line_;  // the line being parsed
  int line_number_ = 0;
  bool called_ = false;     // the callback ran for line_
  bool after_key_ = false;  // a key was seen since the last section header
  Table table_;
  Error error_;
};

}  // namespace

Error ReadIni(std::string_view text, Table* out) { return IniReader(text).Run(out); }

}  // namespace thrum::settings::formats
