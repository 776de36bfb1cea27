/*
 * Checks DecodeResponse and FormatErrors against literal bodies: how fields bind, the payload kept
 * as its text, case-insensitive keys and duplicates, null versus absent values, the exact error
 * messages, and how invalid UTF-8 is handled. Each test decodes a string and compares fields or
 * the error message; the tests share no state, so they can run in any order.
 */
#include "client/envelope.h"

#include <gtest/gtest.h>

namespace thrum::client {
namespace {

TEST(DecodeResponseTest, Fields) {
  // The body has a leading blank, an unknown "extra" object, a null inside "errors", and text
  // after the closing brace; the trailing text is ignored because only the first value is read.
  auto r = DecodeResponse(
      R"( {"ts": 1620000000, "success": true, "errors": ["a", null, "b\u00e9"],
          "extra": {"x": 1}, "response": {"x": [1, 2]} } trailing)");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.ts, 1620000000);
  EXPECT_TRUE(r.value.success);
  EXPECT_EQ(r.value.errors, (std::vector<std::string>{"a", "", "b\xC3\xA9"}));
  // The inner blanks survive because the payload is the raw text of the value, not a
  // re-serialization.
  EXPECT_EQ(r.value.response, R"({"x": [1, 2]})");
}

TEST(DecodeResponseTest, PayloadIsItsExactText) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"response":12 ,"ts":1})", "12"},
      {R"({"response":-0})", "-0"},
      {R"({"response":1.5e+3})", "1.5e+3"},
      {R"({"response" :	"a\"}" })", R"("a\"}")"},
      {R"({"response":[1,{"a":"]"},[]]})", R"([1,{"a":"]"},[]])"},
      {R"({"response":{}})", "{}"},
      {R"({"RESPONSE":true,"response":false})", "false"},
      {"\xEF\xBB\xBF {\"response\":\n\"\xFF\"}", "\"\xEF\xBF\xBD\""},
      {R"({"response":"\ud800"})", R"("\ufffd")"},
  };
  for (const auto& [body, want] : cases) {
    auto r = DecodeResponse(body);
    ASSERT_FALSE(r.err) << body << ": " << r.err.message();
    EXPECT_EQ(r.value.response, want) << body;
  }
  // A syntax error inside the payload fails the envelope.
  EXPECT_TRUE(DecodeResponse(R"({"success":true,"response":[1,]})").err);
}

TEST(DecodeResponseTest, KeysAndDuplicates) {
  // The key match ignores case, and a later duplicate overrides an earlier one unless it is null.
  // An escaped key is decoded before it is matched. A misspelt key is unknown and leaves success
  // at its default of false.
  const std::pair<std::string, bool> cases[] = {
      {R"({"Success":true})", true},
      {R"({"Success":true,"success":false})", false},
      {R"({"success":false,"SUCCESS":true})", true},
      {R"({"success":true,"success":null})", true},  // null leaves the field
      {R"({"\u0073uccess":true})", true},
      {R"({"succes":true})", false},
  };
  for (const auto& [body, want] : cases) {
    auto r = DecodeResponse(body);
    ASSERT_FALSE(r.err) << body;
    EXPECT_EQ(r.value.success, want) << body;
  }
}

TEST(DecodeResponseTest, EmptyValues) {
  // A null payload becomes the text "null", while a null "errors" or "ts" leaves the field empty
  // or zero.
  auto r = DecodeResponse(R"({"response":null,"errors":null,"ts":null})");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.response, "null");
  EXPECT_FALSE(r.value.errors.has_value());
  EXPECT_EQ(r.value.ts, 0);
  // An absent payload stays empty, unlike a null one.
  r = DecodeResponse("{}");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.response, "");
  EXPECT_EQ(FormatErrors(r.value.errors), "[]");
  EXPECT_EQ(FormatErrors(std::vector<std::string>{}), "[]");
  EXPECT_EQ(FormatErrors(std::vector<std::string>{"No such host"}), "[No such host]");
}

TEST(DecodeResponseTest, Errors) {
  // For "errors":"x","ts":"y" only the first failure is reported. 9223372036854775808 is 2^63, one
  // above the int64 maximum. In the last four cases the root value ends where the number grammar
  // ends: "012" reads as 0, because a leading zero cannot start a longer number.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"ts":1.5})", "json: cannot unmarshal number 1.5 into field Response.ts of type int64"},
      {R"({"ts":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Response.ts of type int64"},
      {R"({"errors":"x","ts":"y"})",
       "json: cannot unmarshal string into field Response.errors of type []string"},
      {R"({"errors":[1]})",
       "json: cannot unmarshal number 1 into field Response.errors of type string"},
      {R"({"success":1})",
       "json: cannot unmarshal number 1 into field Response.success of type bool"},
      {R"([])", "json: cannot unmarshal array into value of type Response"},
      {R"("ok")", "json: cannot unmarshal string into value of type Response"},
      {"", "unexpected end of JSON input"},
      // Only the first value counts, a number ending where the grammar ends it.
      {"-0]", "json: cannot unmarshal number -0 into value of type Response"},
      {"1-2", "json: cannot unmarshal number 1 into value of type Response"},
      {"012", "json: cannot unmarshal number 0 into value of type Response"},
      {" 3e5x", "json: cannot unmarshal number 3e5 into value of type Response"},
  };
  for (const auto& [body, want] : cases) {
    EXPECT_EQ(DecodeResponse(body).err.message(), want) << body;
  }
}

TEST(DecodeResponseTest, InvalidUtf8BecomesReplacementCharacter) {
  auto r = DecodeResponse("{\"success\":false,\"errors\":[\"bad \xFF byte\"]}");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(FormatErrors(r.value.errors), "[bad \xEF\xBF\xBD byte]");
}

}  // namespace
}  // namespace thrum::client
