// JSON reader: the root object's members, read one at a time by json::Read (no
// sanitizing: invalid UTF-8 is an error here), each turned into a Value. Nesting
// is checked as the document is read.
//
// Integers stay integers while they fit in 64 signed bits (an account number must
// not lose digits); larger integers and all other numbers become doubles.
#include <charconv>
#include <cstdint>
#include <string>

#include "base/json/reader.h"
#include "base/settings/formats/readers.h"

namespace thrum::settings::formats {
namespace {

// Recursion is bounded by kMaxDepth, which json::Read enforces.
Value Convert(json::Value v) {
  switch (v.kind()) {
    case json::Kind::kNull:
      return Value();
    case json::Kind::kBool:
      return v.AsBool();
    case json::Kind::kNumber: {
      if (auto n = v.AsInt64()) return *n;
      // The parser has already refused numbers too large for a double.
      std::string_view text = v.raw();
      double d = 0;
      std::from_chars(text.data(), text.data() + text.size(), d);
      return d;
    }
    case json::Kind::kString:
      return v.AsString();
    case json::Kind::kArray: {
      List list;
      v.ForEachElement([&](json::Value e) { list.push_back(Convert(e)); });
      return list;
    }
    case json::Kind::kObject: {
      Table table;
      v.ForEachMember(
          [&](const std::string& k, json::Value m) { table.insert_or_assign(k, Convert(m)); });
      return table;
    }
  }
  return Value();
}

}  // namespace

Error ReadJson(std::string_view text, Table* out) {
  out->clear();
  auto root = [](json::Value v) {
    if (v.kind() == json::Kind::kObject) return Error();
    return Error::New("the top level of the file is not a JSON object");
  };
  auto member = [out](const std::string* key, json::Value v) {
    out->insert_or_assign(*key, Convert(v));
  };
  return json::Read(text, {.max_depth = kMaxDepth, .depth_error_prefix = ""},
                    {.root = root, .child = member});
}

}  // namespace thrum::settings::formats
