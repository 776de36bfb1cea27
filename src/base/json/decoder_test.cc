/*
 * Checks key binding and field decoding. FieldIndex is run against a table where an exact match
 * beats a case-folded one. A Decoder is fed Values from Parsed() to show that null leaves a field
 * as it is, a wrong type keeps only the first type error while later fields still fill, and Fail()
 * stops the decoding and takes over error().
 */
#include "base/json/decoder.h"

#include <gtest/gtest.h>

namespace thrum::json {
namespace {

TEST(FieldIndexTest, ExactMatchWinsThenCaseInsensitive) {
  // Both "id" and "ID" are listed, so exact matching (index 3) and first-folded matching (index 0)
  // give different answers.
  static constexpr std::string_view kNames[] = {"id", "host_name", "kind", "ID", "path"};
  const std::pair<std::string, int> cases[] = {
      {"id", 0},
      {"ID", 3},  // exact match with a later name
      {"Id", 0},  // first case-insensitive match
      {"HOST_NAME", 1},
      {"Host_Name", 1},
      {"\xE2\x84\xAAind", 2},   // KELVIN SIGN folds to k
      {"ho\xC5\xBFt_name", 1},  // LONG S folds to s
      {"hostname", -1},
      {"", -1},
      {"\xC3\x89"
       "D",
       -1},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(FieldIndex(key, kNames), want) << key;
}

// The returned Value points into the tree held by *keep, so it is valid only until the next call
// with the same Document replaces that tree.
Value Parsed(const std::string& text, Document* keep) {
  auto doc = ParseWhole(text);
  EXPECT_FALSE(doc.err) << text;
  *keep = doc.value;
  return keep->root();
}

TEST(DecoderTest, FillsLeavesOnNullAndKeepsFirstTypeError) {
  Document doc;
  Decoder d;
  std::int64_t n = 7;
  d.Int64(Parsed("null", &doc), &n, {"R", "n"});
  EXPECT_EQ(n, 7);
  d.Int64(Parsed("-12", &doc), &n, {"R", "n"});
  EXPECT_EQ(n, -12);
  EXPECT_FALSE(d.error());

  // 1.5 is a number but not an integer, so this records the first type error; the string field
  // then gets a second one that is not kept, and the bool still fills.
  d.Int64(Parsed("1.5", &doc), &n, {"R", "n"});
  std::string s = "keep";
  d.String(Parsed("15", &doc), &s, {"R", "s"});
  bool b = false;
  d.Bool(Parsed("true", &doc), &b, {"R", "b"});
  EXPECT_EQ(n, -12);
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(b);
  EXPECT_EQ(d.error().message(), "json: cannot unmarshal number 1.5 into field R.n of type int64");
  EXPECT_FALSE(d.stopped());

  // A fatal error outranks the kept type error in error().
  d.Fail(Error::New("stop"));
  EXPECT_TRUE(d.stopped());
  EXPECT_EQ(d.error().message(), "stop");
}

TEST(DecoderTest, TypeErrorTexts) {
  // Twenty nines exceed 64 bits signed, so AsInt64 gives nothing and the message carries the
  // number's text.
  const std::pair<std::string, std::string> cases[] = {
      {"\"15\"", "json: cannot unmarshal string into field R.n of type int64"},
      {"99999999999999999999",
       "json: cannot unmarshal number 99999999999999999999 into field R.n of type int64"},
      {"true", "json: cannot unmarshal bool into field R.n of type int64"},
      {"[]", "json: cannot unmarshal array into field R.n of type int64"},
  };
  for (const auto& [in, want] : cases) {
    Document doc;
    Decoder d;
    std::int64_t n = 0;
    d.Int64(Parsed(in, &doc), &n, {"R", "n"});
    EXPECT_EQ(d.error().message(), want);
  }
  Document doc;
  Decoder d;
  // An empty Target reads as "value"; the type text is used as given.
  d.TypeError(Parsed("{}", &doc), {}, "[]T");
  EXPECT_EQ(d.error().message(), "json: cannot unmarshal object into value of type []T");
}

TEST(DecoderTest, StringList) {
  Document doc;
  Decoder d;
  std::optional<std::vector<std::string>> list;
  // An empty array gives a present, empty list, while null later makes it absent again.
  d.StringList(Parsed("[]", &doc), &list, {"R", "l"});
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
  d.StringList(Parsed(R"(["a", null, "b"])", &doc), &list, {"R", "l"});
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));
  d.StringList(Parsed("null", &doc), &list, {"R", "l"});
  EXPECT_FALSE(list.has_value());
  EXPECT_FALSE(d.error());
  // One non-string element is enough to record a type error for the list's field, naming string as
  // the element type.
  d.StringList(Parsed(R"(["a", 1])", &doc), &list, {"R", "l"});
  EXPECT_EQ(d.error().message(), "json: cannot unmarshal number 1 into field R.l of type string");
}

}  // namespace
}  // namespace thrum::json
