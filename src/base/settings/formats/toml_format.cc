// TOML reader on toml++. Dates and times become Date values whose text is the
// TOML form ("1979-05-27", "07:32:00", "1979-05-27T07:32:00Z").
//
// toml++ bounds the nesting of arrays and inline tables, but not the number of
// parts of a dotted key ("a.b.c..."): each part nests one table deeper, and a few
// tens of thousands of parts overflow the stack inside the library. The text is
// therefore scanned for over-long dotted keys before it is handed over.
#include <toml++/toml.h>

#include <sstream>
#include <string>
#include <utility>

#include "base/settings/formats/readers.h"
#include "base/settings/formats/text.h"
#include "base/settings/formats/toml_keys.h"

namespace thrum::settings::formats {
namespace {

Error TooDeep() {
  return Error::New("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
}

template <typename T>
Value DateValue(const T& date) {
  std::ostringstream os;
  os << date;
  return Date{os.str()};
}

Error Convert(const toml::node& node, int depth, Value* out);

Error ConvertTable(const toml::table& table, int depth, Value* out) {
  if (depth > kMaxDepth) return TooDeep();
  Table result;
  for (auto&& [key, node] : table) {
    Value v;
    if (Error err = Convert(node, depth, &v)) return err;
    result.insert_or_assign(std::string(key.str()), std::move(v));
  }
  *out = std::move(result);
  return Error();
}

Error ConvertArray(const toml::array& array, int depth, Value* out) {
  if (depth > kMaxDepth) return TooDeep();
  List result;
  result.reserve(array.size());
  for (const toml::node& node : array) {
    Value v;
    if (Error err = Convert(node, depth, &v)) return err;
    result.push_back(std::move(v));
  }
  *out = std::move(result);
  return Error();
}

Error Convert(const toml::node& node, int depth, Value* out) {
  switch (node.type()) {
    case toml::node_type::table:
      return ConvertTable(*node.as_table(), depth + 1, out);
    case toml::node_type::array:
      return ConvertArray(*node.as_array(), depth + 1, out);
    case toml::node_type::string:
      *out = std::string(node.as_string()->get());
      break;
    case toml::node_type::integer:
      *out = node.as_integer()->get();
      break;
    case toml::node_type::floating_point:
      *out = node.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      *out = node.as_boolean()->get();
      break;
    case toml::node_type::date:
      *out = DateValue(node.as_date()->get());
      break;
    case toml::node_type::time:
      *out = DateValue(node.as_time()->get());
      break;
    case toml::node_type::date_time:
      *out = DateValue(node.as_date_time()->get());
      break;
    case toml::node_type::none:
      *out = Value();
      break;
  }
  return Error();
}

}  // namespace

Error ReadToml(std::string_view text, Table* out) {
  if (Error err = CheckTomlKeyDepth(text, kMaxDepth)) return err;
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return LineError(static_cast<int>(at.line), static_cast<int>(at.column), e.description());
  }
  Value root;
  if (Error err = ConvertTable(table, 1, &root)) return err;
  *out = std::move(std::get<Table>(root.v));
  return Error();
}

}  // namespace thrum::settings::formats
