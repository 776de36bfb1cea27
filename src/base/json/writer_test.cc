/*
 * Checks AppendString against a table of inputs and expected literals, and checks that Writer
 * places commas only between the members of nested objects and arrays.
 */
#include "base/json/writer.h"

#include <gtest/gtest.h>

namespace thrum::json {
namespace {

TEST(AppendStringTest, WireEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\u0008\\u000c\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"a\xFF\xC3", R"("a\ufffd\ufffd")"},
      {std::string("\0", 1), R"("\u0000")"},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    AppendString(&out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(WriterTest, CompactWithCommas) {
  Writer w;
  w.BeginObject();
  w.Key("a");
  w.Int(-1);
  w.Key("b");
  w.BeginArray();
  w.Null();
  w.Bool(true);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("c");
  w.String("x");
  w.EndObject();
  EXPECT_EQ(w.text(), R"({"a":-1,"b":[null,true,{},[]],"c":"x"})");
}

}  // namespace
}  // namespace thrum::json
