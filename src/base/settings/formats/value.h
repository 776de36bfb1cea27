// The values a configuration file can hold, as a nested table.
//
// Readers turn a file's text into a Table; keys are kept as the file writes them
// (the registry lower-cases them when it takes the table).
#ifndef THRUM_BASE_SETTINGS_FORMATS_VALUE_H_
#define THRUM_BASE_SETTINGS_FORMATS_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace thrum::settings {

struct Value;
using List = std::vector<Value>;
using Table = std::map<std::string, Value, std::less<>>;

// A date, time or date-time as the file wrote it (TOML's date types, YAML
// timestamps); read as text it gives this text.
struct Date {
  std::string text;
  friend bool operator==(const Date&, const Date&) = default;
};

struct Value {
  // std::monostate stands for null (JSON null, an empty YAML value).
  using Variant =
      std::variant<std::monostate, std::string, std::int64_t, double, bool, Date, List, Table>;
  Variant v;

  Value() = default;
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) Value(T&& x)
      : v(std::forward<T>(x)) {}  // NOLINT

  friend bool operator==(const Value& a, const Value& b) { return a.v == b.v; }
};

}  // namespace thrum::settings

#endif  // THRUM_BASE_SETTINGS_FORMATS_VALUE_H_
