// Helpers for the format readers' tests.
#ifndef THRUM_BASE_SETTINGS_FORMATS_TEST_UTIL_H_
#define THRUM_BASE_SETTINGS_FORMATS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/settings/formats/formats.h"

namespace thrum::settings::testing {

inline Value Int(std::int64_t i) { return Value(i); }
inline Value Str(std::string s) { return Value(std::move(s)); }

// Parses `text` as `type`, failing the test on an error.
inline Table MustParse(std::string_view type, std::string_view text) {
  Table t;
  Error err = ParseConfig(type, text, &t);
  EXPECT_FALSE(err) << type << ": " << err.message() << "\n" << text;
  return t;
}

// The error message for `text`, or "<no error>".
inline std::string ParseError(std::string_view type, std::string_view text) {
  Table t;
  Error err = ParseConfig(type, text, &t);
  return err ? err.message() : "<no error>";
}

// `open` and `close` repeated `n` times around `inner`.
inline std::string Nest(int n, std::string_view open, std::string_view inner,
                        std::string_view close) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += inner;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

}  // namespace thrum::settings::testing

#endif  // THRUM_BASE_SETTINGS_FORMATS_TEST_UTIL_H_
