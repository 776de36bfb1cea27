#include "client/envelope.h"

#include "base/json/decoder.h"
#include "base/json/reader.h"

namespace thrum::client {

Result<Response> DecodeResponse(std::string_view body) {
  static constexpr std::string_view kNames[] = {"ts", "success", "errors", "response"};
  json::Decoder d;
  Result<Response> r;
  Response& resp = r.value;
  auto root = [&d](json::Value v) {
    if (!v.is_null() && v.kind() != json::Kind::kObject) d.TypeError(v, {}, "Response");
    return Error();
  };
  // Only "errors" is looked into: the payload is kept as its text (a huge one
  // makes no nodes), and anything else is a scalar, unknown or a type error.
  auto bytes_only = [](int depth, const std::string* key, json::Kind) {
    return depth > 1 || !key || json::FieldIndex(*key, kNames) != 2;
  };
  auto member = [&](const std::string* key, json::Value v) {
    if (!key) return;  // an element of a root array, already a type error
    switch (json::FieldIndex(*key, kNames)) {
      case 0:
        d.Int64(v, &resp.ts, {"Response", kNames[0]});
        break;
      case 1:
        d.Bool(v, &resp.success, {"Response", kNames[1]});
        break;
      case 2:
        d.StringList(v, &resp.errors, {"Response", kNames[2]});
        break;
      case 3:
        resp.response = v.raw();
        break;
      default:
        break;
    }
  };
  Error err = json::ReadFirst(body, {.root = root, .bytes_only = bytes_only, .child = member});
  if (err) return {{}, err};
  if (d.error()) return {{}, d.error()};
  return r;
}

std::string FormatErrors(const std::optional<std::vector<std::string>>& errors) {
  std::string out = "[";
  if (errors) {
    for (size_t i = 0; i < errors->size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.append((*errors)[i]);
    }
  }
  out.push_back(']');
  return out;
}

}  // namespace thrum::client
