// Writing compact JSON with the wire format's string escapes.
//
// The library's writer leaves "<", ">", "&", U+2028 and U+2029 bare, and the API
// peer expects them escaped, so strings are written here by hand:
//   \" and \\; \n, \r and \t; other bytes below 0x20 as \u00XX (lower-case hex);
//   "<", ">", "&" as \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028, \u2029;
//   each byte that is not part of valid UTF-8 as \ufffd; everything else as is.
// Output is compact: no blanks between tokens and no line end.
//
// Thread-safety: a Writer belongs to one thread.
#ifndef THRUM_BASE_JSON_WRITER_H_
#define THRUM_BASE_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace thrum::json {

// Appends s as a JSON string literal (quotes included) to *out.
void AppendString(std::string* out, std::string_view s);

// Builds one JSON text; places commas itself. Members are written in call order.
class Writer {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next member; the member's value follows with one more call.
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Bool(bool v);
  void Null();

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Open(char c);
  void Close(char c);
  void BeforeValue();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace thrum::json

#endif  // THRUM_BASE_JSON_WRITER_H_
