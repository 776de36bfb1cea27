#include "client/envelope.h"

#include "base/json/decoder.h"
#include "base/json/reader.h"

namespace thrum::client {

namespace {

constexpr std::string_view kNames[] = {"ts", "success", "errors", "response"};
constexpr int kPayload = 3;

// Fills a Response member by member; the payload is taken as its bytes alone, so
// a huge one makes no nodes.
class EnvelopeReader final : public json::Visitor {
 public:
  Error Root(json::Value root) override {
    if (!root.is_null() && root.kind() != json::Kind::kObject) d_.TypeError(root, {}, "Response");
    return Error();
  }
  bool BytesOnly(const std::string& key) override {
    return json::FieldIndex(key, kNames) == kPayload;
  }
  void Child(const std::string* key, json::Value v) override {
    if (!key) return;  // an element of a root array, already a type error
    switch (json::FieldIndex(*key, kNames)) {
      case 0:
        d_.Int64(v, &resp_.ts, {"Response", kNames[0]});
        break;
      case 1:
        d_.Bool(v, &resp_.success, {"Response", kNames[1]});
        break;
      case 2:
        d_.StringList(v, &resp_.errors, {"Response", kNames[2]});
        break;
      case kPayload:
        resp_.response = v.raw();
        break;
      default:
        break;
    }
  }

  Result<Response> Finish(Error read) {
    if (read) return {{}, read};
    if (d_.error()) return {{}, d_.error()};
    return {std::move(resp_), Error()};
  }

 private:
  json::Decoder d_;
  Response resp_;
};

}  // namespace

Result<Response> DecodeResponse(std::string_view body) {
  EnvelopeReader reader;
  return reader.Finish(json::ReadFirst(body, &reader));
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
