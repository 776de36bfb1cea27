/*
 * Writes JSON text. AppendString escapes a string byte by byte, and Writer appends tokens to one
 * buffer, keeping for each open container whether anything has been written in it yet. A key sets
 * after_key_ so that its value gets no comma, and Open and Close push and pop the container flags.
 */
#include "base/json/writer.h"

#include <utility>

#include "base/strings/strings.h"

namespace thrum::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendAscii(std::string* out, unsigned char c) {
  switch (c) {
    case '"':
      out->append("\\\"");
      return;
    case '\\':
      out->append("\\\\");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    default:
      break;
  }
  if (c < 0x20 || c == '<' || c == '>' || c == '&') {
    out->append("\\u00");
    out->push_back(kHex[c >> 4]);
    out->push_back(kHex[c & 15]);
  } else {
    out->push_back(static_cast<char>(c));
  }
}

}  // namespace

void AppendString(std::string* out, std::string_view s) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      AppendAscii(out, c);
      ++i;
      continue;
    }
    size_t n = strings::Utf8SequenceLength(s, i);
    if (n == 0) {
      out->append("\\ufffd");
      ++i;
    } else if (s.substr(i, n) == "\xE2\x80\xA8") {
      out->append("\\u2028");
      i += n;
    } else if (s.substr(i, n) == "\xE2\x80\xA9") {
      out->append("\\u2029");
      i += n;
    } else {
      out->append(s.substr(i, n));
      i += n;
    }
  }
  out->push_back('"');
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendString(&out_, key);
  out_.push_back(':');
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendString(&out_, s);
}

void Writer::Int(std::int64_t v) {
  BeforeValue();
  out_.append(std::to_string(v));
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_.append(v ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
}

void Writer::Open(char c) {
  BeforeValue();
  out_.push_back(c);
  first_.push_back(true);
}

void Writer::Close(char c) {
  // Close on an empty stack still writes the bracket.
  if (!first_.empty()) first_.pop_back();
  out_.push_back(c);
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  // Each later value in a container is preceded by a comma; a top-level value never is.
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
}

}  // namespace thrum::json
