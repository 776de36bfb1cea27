/*
 * Tests the reader from text to Values. Sanitize is run on byte and escape cases, and
 * ParseFirst/ParseWhole on what they accept, where raw() points and which errors they give. It
 * also covers the depth bound, Read/ReadFirst/ReadWhole with a Visitor, and Value's accessors.
 * Recorder writes down each visitor call as a string, so members handed over as bytes (key "raw")
 * show as having no nodes below them.
 */
#include "base/json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace thrum::json {
namespace {

TEST(SanitizeTest, ReplacesInvalidUtf8AndLoneSurrogates) {
  // Bad bytes are replaced one by one, so a cut two-byte sequence gives two replacements. Escapes
  // are judged only inside strings, tracked by toggling on quotes that are not escaped, so "\\"
  // and "\"" neither start an escape nor end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x82z", "\xEF\xBF\xBD\xEF\xBF\xBDz"},                // truncated: one per byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\udc00x\ud83d\ude00")", R"("\ufffdx\ud83d\ude00")"},
      {R"("\ud800\u0041")", R"("\ufffd\u0041")"},
      {R"("\\ud800")", R"("\\ud800")"},  // an escaped backslash, not an escape
      {R"(\ud800)", R"(\ud800)"},        // outside a string: left for the syntax check
      {R"("\"\ud800")", R"("\"\ufffd")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Sanitize(in), want) << in;
}

TEST(ParseTest, FirstValueOnly) {
  // raw() ends where the first value ends. A number ends where the library stops reading it, so
  // "1.5e3e" gives "1.5e3". Prepare skips one byte order mark and the library a second.
  const std::pair<std::string, std::string> cases[] = {
      {" {\"a\":1} {\"b\":2}", "{\"a\":1}"},
      {"[1,2]garbage", "[1,2]"},
      {"\"x\"\n", "\"x\""},
      {"12abc", "12"},
      {"1.5e3e", "1.5e3"},
      {"-0 ", "-0"},
      {"true false", "true"},
      {"null,", "null"},
      {"\xEF\xBB\xBF {\"a\":1}", "{\"a\":1}"},
      // The library skips one more mark at its start: the value is still read.
      {"\xEF\xBB\xBF\xEF\xBB\xBF[1]", "[1]"},
  };
  for (const auto& [in, want] : cases) {
    auto doc = ParseFirst(in);
    ASSERT_FALSE(doc.err) << in << ": " << doc.err.message();
    EXPECT_EQ(doc.value.root().raw(), want) << in;
  }
}

TEST(ParseTest, ValidTextIsReadWhereItLies) {
  const std::string clean = "[\"\xC3\xA9\", \"\\ud83d\\ude00\"]";
  auto doc = ParseWhole(clean);
  ASSERT_FALSE(doc.err);
  // Equal data pointers show that clean text is not copied: the Document points into the caller's
  // string.
  EXPECT_EQ(doc.value.root().raw().data(), clean.data());

  // A copy is made only when something is replaced, and the Document keeps it.
  for (std::string dirty : {"[\"\xFF\"]", "[\"\\udc00\"]"}) {
    doc = ParseWhole(dirty);
    ASSERT_FALSE(doc.err);
    EXPECT_EQ(doc.value.root().raw(), Sanitize(dirty));
    // Overwriting the input after parsing leaves raw() intact, because the Document owns the
    // sanitized copy.
    dirty.assign(dirty.size(), 'x');
    EXPECT_EQ(doc.value.root().raw().substr(0, 2), "[\"");
  }
}

TEST(ParseTest, Errors) {
  // Prepare reports empty or blank text itself, before the library runs.
  EXPECT_EQ(ParseFirst("").err.message(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst(" \n").err.message(), "unexpected end of JSON input");
  EXPECT_EQ(ParseWhole("").err.message(), "unexpected end of JSON input");
  for (const char* bad :
       {"<html>", "{\"a\":}", "[1,]", "{'a':1}", "\"a\x01\"", "\xFF", "{\"a\":1", "nul"}) {
    auto doc = ParseFirst(bad);
    EXPECT_TRUE(doc.err) << bad;
    // Library errors arrive without their exception tag, starting with the position text.
    EXPECT_TRUE(doc.err.message().starts_with("parse error at line 1")) << doc.err.message();
  }
  EXPECT_TRUE(ParseWhole("{} x").err);
  // With whole set, anything after the first value is an error, as in "01".
  EXPECT_TRUE(ParseWhole("01").err);
  EXPECT_FALSE(ParseWhole(" {} \n").err);
  EXPECT_EQ(ParseWhole("\xEF\xBB\xBF").err.message(), "unexpected end of JSON input");
  // A byte order mark is skipped only before the value, not after it.
  EXPECT_TRUE(ParseWhole("{}\xEF\xBB\xBF").err);
}

TEST(ParseTest, DepthIsBounded) {
  // The Handler counts each open bracket and fails once the count exceeds max_depth, so exactly
  // kMaxDepth levels pass and one more fails.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_FALSE(ParseWhole(ok).err);
  std::string deep = "[" + ok + "]";
  EXPECT_EQ(ParseWhole(deep).err.message(), "json: nesting deeper than 10000 levels");
  // Far deeper input than a recursive reader could take.
  std::string deeper(1 << 20, '[');
  // Reading does not recurse, so a million open brackets stop at the depth bound with an error.
  EXPECT_TRUE(ParseFirst(deeper).err);
}

// The values below v that have nodes.
int Descendants(Value v) {
  // Each child counts once plus everything below it; a value taken as bytes has no child nodes, so
  // it adds only itself.
  int n = 0;
  auto add = [&](Value c) { n += 1 + Descendants(c); };
  if (v.kind() == Kind::kArray) v.ForEachElement(add);
  if (v.kind() == Kind::kObject) v.ForEachMember([&](const std::string&, Value c) { add(c); });
  return n;
}

// Writes down what a reading hands over: the root, then each child with its key,
// its bytes and how many values below it have nodes ("raw" members have none).
struct Recorder {
  Visitor visitor() {
    auto root = [this](Value v) {
      got.push_back("root " + v.Describe());
      // Returning root_error lets a test make root() end the reading.
      return root_error;
    };
    // Any array or object under the key "raw" is kept as bytes, at whatever depth bytes_only is
    // asked.
    auto bytes_only = [](int, const std::string* key, Kind) { return key && *key == "raw"; };
    auto child = [this](const std::string* key, Value v) {
      got.push_back((key ? *key + "=" : "") + std::string(v.raw()) + " /" +
                    std::to_string(Descendants(v)));
    };
    return {.root = root, .bytes_only = bytes_only, .child = child};
  }
  std::vector<std::string> got;
  Error root_error;
};

TEST(ReadTest, HandsOverTheRootThenEachChild) {
  // In the fourth case the one child counts 5: the "raw" array is one node without its elements,
  // and "x" adds 4 (itself, 3, the inner object and that object's "raw" member). Scalars under
  // "raw" are unaffected, since bytes_only is asked only for arrays and objects.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {" [1, [2,3] ,{\"a\":null},-0]",
       {"root array", "1 /0", "[2,3] /2", "{\"a\":null} /1", "-0 /0"}},
      {R"({"raw": [1,[2]], "raw":{"x":{}} , "k" : "v\"]"})",
       {"root object", "raw=[1,[2]] /0", R"(raw={"x":{}} /0)", R"(k="v\"]" /0)"}},
      {R"({"raw":"x","raw":1e5,"k":{"raw":[1]}})",
       {"root object", R"(raw="x" /0)", "raw=1e5 /0", R"(k={"raw":[1]} /1)"}},
      {R"([{"raw":[1,2],"x":[3,{"raw":{}}]}])",
       {"root array", R"({"raw":[1,2],"x":[3,{"raw":{}}]} /5)"}},
      {" -0 ", {"root number -0"}},
      {"[]", {"root array"}},
  };
  for (const auto& [in, want] : cases) {
    Recorder r;
    Error err = ReadWhole(in, r.visitor());
    EXPECT_FALSE(err) << in << ": " << err.message();
    EXPECT_EQ(r.got, want) << in;
  }
}

TEST(ReadTest, OptionsAndErrors) {
  Recorder r;
  r.root_error = Error::New("not wanted");
  // root() runs when "[" opens, before the unfinished text is noticed, so its error is the result.
  EXPECT_EQ(Read("[1, 2", {}, r.visitor()).message(), "not wanted");  // before any syntax error
  EXPECT_EQ(r.got, std::vector<std::string>{"root array"});

  Recorder plain;  // Read() does not sanitize
  // Read passes bytes straight to the library, which rejects this one. ReadWhole sanitizes it
  // first and succeeds.
  EXPECT_TRUE(Read("[\"\xFF\"]", {}, plain.visitor()).message().starts_with("parse error"));
  EXPECT_FALSE(ReadWhole("[\"\xFF\"]", plain.visitor()));
  EXPECT_EQ(
      Read("{\"a\":[[]]}", {.max_depth = 2, .depth_error_prefix = ""}, plain.visitor()).message(),
      "nesting deeper than 2 levels");
  // With whole unset, the trailing " x" is never read.
  EXPECT_FALSE(Read("[1] x", {.whole = false}, plain.visitor()));
  EXPECT_TRUE(Read("[1] x", {}, plain.visitor()));
  // A value taken as bytes is bounded too.
  EXPECT_EQ(ReadFirst("{\"raw\":" + std::string(kMaxDepth, '['), plain.visitor()).message(),
            "json: nesting deeper than 10000 levels");
}

TEST(ValueTest, MembersInDocumentOrderWithDuplicates) {
  // The "}" inside a string does not cut the raw bytes, since each value's end comes from the
  // lexer's position.
  auto doc = ParseWhole(R"( { "b" : [1, {"x":"}"}] , "a":"\u00e9\"" ,"b":null, "":{} } )");
  ASSERT_FALSE(doc.err) << doc.err.message();
  std::vector<std::pair<std::string, std::string>> got;
  doc.value.root().ForEachMember(
      [&](const std::string& k, Value v) { got.emplace_back(k, std::string(v.raw())); });
  std::vector<std::pair<std::string, std::string>> want = {
      {"b", R"([1, {"x":"}"}])"}, {"a", R"("\u00e9\"")"}, {"b", "null"}, {"", "{}"}};
  EXPECT_EQ(got, want);
}

TEST(ValueTest, Elements) {
  auto doc = ParseWhole(R"([ ] )");
  ASSERT_FALSE(doc.err);
  int n = 0;
  doc.value.root().ForEachElement([&](Value) { ++n; });
  EXPECT_EQ(n, 0);
  doc = ParseWhole(R"([null, [ ], "a,b" ,-1.5e+3])");
  ASSERT_FALSE(doc.err);
  std::vector<std::string> got;
  doc.value.root().ForEachElement([&](Value v) { got.emplace_back(v.raw()); });
  // raw() keeps the inner blank of "[ ]" and numbers exactly as written.
  EXPECT_EQ(got, (std::vector<std::string>{"null", "[ ]", "\"a,b\"", "-1.5e+3"}));
}

TEST(ValueTest, Scalars) {
  auto str = ParseWhole("\"a\\n\\u00e9\\ud83d\\ude00\\ud800\xFF\"");
  ASSERT_FALSE(str.err);
  // ParseWhole sanitizes first, so the lone-surrogate escape and the stray byte each decode to the
  // replacement character.
  EXPECT_EQ(str.value.root().AsString(), "a\n\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");

  const std::pair<std::string, std::optional<std::int64_t>> ints[] = {
      {"15", 15},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
  };
  for (const auto& [in, want] : ints) {
    auto doc = ParseWhole(in);
    ASSERT_FALSE(doc.err) << in;
    EXPECT_EQ(doc.value.root().AsInt64(), want) << in;
  }
  // Describe appends the raw text only for numbers, so "-0" keeps its sign there.
  for (auto [in, want] : {std::pair{"1.5", "number 1.5"},
                          {"-0", "number -0"},
                          {"\"x\"", "string"},
                          {"{}", "object"}}) {
    EXPECT_EQ(ParseWhole(in).value.root().Describe(), want);
  }
}

}  // namespace
}  // namespace thrum::json
