// JSON reader: nlohmann-json's SAX parser feeding a TreeBuilder, so the nesting
// depth is checked as the document is read and no intermediate json tree exists.
//
// Integers stay integers while they fit in 64 signed bits (an account number must
// not lose digits); larger integers and all other numbers become doubles.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/settings/formats/readers.h"
#include "base/settings/formats/tree_builder.h"

namespace thrum::settings::formats {
namespace {

using Json = nlohmann::json;

class JsonHandler {
 public:
  bool null() { return AddScalar(Value()); }
  bool boolean(bool b) { return AddScalar(b); }
  bool number_integer(std::int64_t n) { return AddScalar(n); }
  bool number_unsigned(std::uint64_t n) {
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return AddScalar(static_cast<std::int64_t>(n));
    }
    return AddScalar(static_cast<double>(n));
  }
  // The parser itself rejects numbers too large for a double.
  bool number_float(double d, const std::string&) { return AddScalar(d); }
  bool string(std::string& s) { return AddScalar(std::move(s)); }
  bool binary(Json::binary_t&) { return Fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return Open(Table()); }
  bool key(std::string& k) {
    builder_.Key(std::move(k));
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(List()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // what() reads "[json.exception.parse_error.101] parse error at line ...";
    // the bracketed id means nothing to someone fixing a configuration file.
    std::string what = e.what();
    size_t end = what.find("] ");
    error_ = what.starts_with('[') && end != std::string::npos ? what.substr(end + 2) : what;
    return false;
  }

  Error Finish(bool ok, Table* out) {
    auto* root = std::get_if<Table>(&builder_.root().v);
    if (!ok || !error_.empty() || root == nullptr) {
      return Error::New(error_.empty() ? "invalid JSON" : error_);
    }
    *out = std::move(*root);
    return Error();
  }

 private:
  bool TopLevelOk(bool is_object) {
    if (builder_.depth() > 0 || is_object) return true;
    return Fail("the top level of the file is not a JSON object");
  }
  bool AddScalar(Value v) {
    if (!TopLevelOk(false)) return false;
    builder_.Add(std::move(v));
    return true;
  }
  bool Open(Value container) {
    if (!TopLevelOk(std::holds_alternative<Table>(container.v))) return false;
    if (!builder_.Open(std::move(container), kMaxDepth)) {
      return Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    return true;
  }
  bool Close() {
    builder_.Add(builder_.Close());
    return true;
  }
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  TreeBuilder builder_;
  std::string error_;
};

}  // namespace

Error ReadJson(std::string_view text, Table* out) {
  JsonHandler handler;
  bool ok = Json::sax_parse(text.begin(), text.end(), &handler);
  return handler.Finish(ok, out);
}

}  // namespace thrum::settings::formats
