/*
 * Tests the Client against FakeTransport, which records each request and returns a set answer or
 * error, and CapturingLogger, which keeps each log line. The cases cover the shape of GET and POST
 * requests, URL joining with the added account query, the default base URL, each failing step with
 * its message and whether it is logged, the envelope outcomes, and JoinURL() on its own.
 */
#include "client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/fake_transport.h"

namespace thrum::client {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

class ClientTest : public ::testing::Test {
 protected:
  // An empty base leaves url absent, so New() falls back to the default base URL.
  Client Make(std::string_view base, std::string token = "", std::string account = "") {
    auto config = std::make_shared<Config>();
    if (!base.empty()) config->url = net::Parse(base).value;
    config->auth_token = std::move(token);
    config->account_id = std::move(account);
    return New(config, transport_, logger_);
  }

  FakeTransport transport_;
  CapturingLogger log_;
  // These references bind to log_, which is declared above them; members initialise in declaration
  // order, so moving them above log_ would bind them to an object not yet constructed.
  log::Logger& logger_ = log_.logger();
  std::vector<std::string>& lines_ = log_.lines;
};

TEST_F(ClientTest, GetRequestShape) {
  Client c = Make("https://api.example:8443/api/", "", "a&b");
  auto r = c.Get("internal/services?host_name=my+host%2F1");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(transport_.requests.size(), 1u);
  const http::Request& req = transport_.requests[0];
  EXPECT_EQ(req.method, "GET");
  // The account "a&b" is percent-encoded as a%26b and placed before host_name; the path's own
  // encoded query is kept byte for byte.
  EXPECT_EQ(req.url,
            "https://api.example:8443/api/internal/services"
            "?accountIdentifier=a%26b&host_name=my+host%2F1");
  EXPECT_THAT(req.headers,
              ElementsAre(Pair("X-Api-Key", ""), Pair("Content-Type", "application/json")));
  EXPECT_FALSE(req.body.has_value());
  // A successful call writes no log line.
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(ClientTest, PostRequestShape) {
  Client c = Make("https://h", "tok", "acc-1");
  auto r = c.Post("internal/services/usage", [] {
    return Result<std::string>{R"({"path":"BEAT"})", Error()};
  });
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(transport_.requests.size(), 1u);
  const http::Request& req = transport_.requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://h/internal/services/usage?accountIdentifier=acc-1");
  EXPECT_THAT(req.headers,
              ElementsAre(Pair("X-Api-Key", "tok"), Pair("Content-Type", "application/json")));
  // The encoder's text is sent unchanged as the body.
  EXPECT_EQ(req.body, R"({"path":"BEAT"})");
}

TEST_F(ClientTest, RequestURLs) {
  struct Case {
    std::string base, path, account, want;
  };
  // The cases show slash cleanup, an empty path giving "/", a second accountIdentifier kept beside
  // the path's own, ";" splitting pairs, an empty value kept and a pair with a bad escape dropped.
  const Case cases[] = {
      {"https://h", "internal/services/usage", "",
       "https://h/internal/services/usage?accountIdentifier="},
      {"https://h/api///", "//internal//services/./usage", "x",
       "https://h/api/internal/services/usage?accountIdentifier=x"},
      {"https://h/api", "a/../b/", "x", "https://h/api/b?accountIdentifier=x"},
      {"https://h", "", "x", "https://h/?accountIdentifier=x"},
      {"https://h", "s?accountIdentifier=x&b=2;a=1", "y",
       "https://h/s?a=1&accountIdentifier=x&accountIdentifier=y&b=2"},
      {"https://h", "s?host_name=", "", "https://h/s?accountIdentifier=&host_name="},
      {"https://h", "s?bad=%zz&ok=1", "", "https://h/s?accountIdentifier=&ok=1"},
      // Without scheme and host the call goes on to the transport, which refuses it.
      {"", "internal/services", "", "/internal/services?accountIdentifier="},
  };
  for (const auto& c : cases) {
    auto config = std::make_shared<Config>();
    config->url = net::Parse(c.base).value;
    config->account_id = c.account;
    transport_.requests.clear();
    auto r = New(config, transport_, logger_).Get(c.path);
    ASSERT_FALSE(r.err) << c.base << " " << c.path << ": " << r.err.message();
    ASSERT_EQ(transport_.requests.size(), 1u);
    EXPECT_EQ(transport_.requests[0].url, c.want) << c.base << " " << c.path;
  }
}

// Both a null config and one without url use the default base, and the token and account of the
// latter are not used.
TEST_F(ClientTest, DefaultBaseURL) {
  auto config = std::make_shared<Config>();
  config->auth_token = "ignored";
  config->account_id = "ignored";
  for (auto cfg : {std::shared_ptr<Config>(), config}) {
    transport_.requests.clear();
    Client c = New(cfg, transport_, logger_);
    ASSERT_FALSE(c.Get("internal/services").err);
    ASSERT_EQ(transport_.requests.size(), 1u);
    EXPECT_EQ(transport_.requests[0].url,
              "https://api.vantrel.io/internal/services?accountIdentifier=");
    EXPECT_THAT(transport_.requests[0].headers[0], Pair("X-Api-Key", ""));
  }
}

TEST_F(ClientTest, UnparsableURLFailsBeforeSending) {
  Client c = Make("https://h");
  auto r = c.Get("a%zz");
  // The parser's error comes back unchanged, and nothing is sent or logged.
  EXPECT_EQ(r.err.message(), R"(parse "https://h/a%zz": invalid URL escape "%zz")");
  EXPECT_THAT(transport_.requests, IsEmpty());
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(ClientTest, PayloadEncodingFailure) {
  Client c = Make("https://h");
  auto r = c.Post("p", [] { return Result<std::string>{"", Error::New("bad value")}; });
  // The encoder's error is prefixed, and the request is never sent.
  EXPECT_EQ(r.err.message(), "Failed to parse payload to JSON. bad value");
  EXPECT_THAT(transport_.requests, IsEmpty());
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(ClientTest, TransportFailureLoggedForGetOnly) {
  // The base carries a user and password, so the test can check that only the log line masks the
  // password.
  Client c = Make("https://user:secret@h/", "", "a");
  transport_.error = Error::New("Get \"https://user:secret@h/x?accountIdentifier=a\": refused");
  auto get = c.Get("x");
  EXPECT_EQ(get.err, transport_.error);
  EXPECT_EQ(transport_.requests[0].url, "https://user:secret@h/x?accountIdentifier=a");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "time=\"" + std::string(lines_[0].substr(6, lines_[0].find('"', 6) - 6)) +
                "\" level=error msg=\"Get \\\"https://user:secret@h/x?accountIdentifier=a\\\": "
                "refused\" method=GET url=\"https://user:xxxxx@h/x?accountIdentifier=a\"\n");

  lines_.clear();
  auto post = c.Post("x", [] { return Result<std::string>{"{}", Error()}; });
  EXPECT_EQ(post.err, transport_.error);
  // The same failure on Post returns the error without logging.
  EXPECT_THAT(lines_, IsEmpty());
}

struct EnvelopeCase {
  const char* name;
  int status;
  std::string body;
  bool post;             // Post without a destination, else Get with one
  std::string want_err;  // "" for success; a prefix ending in ". " to match the start
  bool logged;
  std::string payload;  // what the destination received on success
};

TEST_F(ClientTest, EnvelopeOutcomes) {
  // Statuses 404, 500 and 502 show that the status is ignored; a null or missing "success" is a
  // refusal with the empty list "[]"; only parse and decode failures are logged.
  const EnvelopeCase cases[] = {
      {"refusal on 500", 500, R"({"success":false,"errors":["Bad request","Retry"]})", false,
       "Error processing request. [Bad request Retry]", false, ""},
      {"success on 404", 404, R"({"success":true,"response":[]})", false, "", false, "[]"},
      {"success missing", 200, R"({"ts":1,"errors":null})", false, "Error processing request. []",
       false, ""},
      {"top-level null", 200, "null", false, "Error processing request. []", false, ""},
      {"empty body", 200, "", false, "Failed to parse api response. unexpected end of JSON input",
       true, ""},
      {"html page", 502, "<html><body>Bad gateway</body></html>", false,
       "Failed to parse api response. parse error at line 1, column 1: ", true, ""},
      {"wrong type", 200, R"({"success":"true"})", true,
       "Failed to parse api response. json: cannot unmarshal string into field "
       "Response.success of type bool",
       true, ""},
      {"no response key, Post", 200, R"({"success":true})", true, "", false, ""},
      {"no response key, Get", 200, R"({"success":true})", false,
       "Failed to parse api response to the result struct. unexpected end of JSON input", true, ""},
      {"trailing data", 200, R"({"success":true,"response":[ 1 ]} {"success":false} garbage)",
       false, "", false, "[ 1 ]"},
      {"null payload", 200, R"({"success":true,"response":null})", false, "", false, "null"},
      {"keys in any case", 200, R"({"SUCCESS":true,"Response":{"a":1}})", false, "", false,
       R"({"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    transport_.answer = {c.status, c.body};
    Client client = Make("https://h", "", "a");
    std::string got_payload;
    // Records the payload and fails on an empty one, which is how a missing "response" fails for
    // Get.
    ResultDecoder decode = [&](std::string_view json) -> Error {
      got_payload = json;
      return json.empty() ? Error::New("unexpected end of JSON input") : Error();
    };
    auto r = c.post ? client.Post("p",
                                  [] {
                                    return Result<std::string>{"{}", Error()};
                                  })
                    : client.Get("p", decode);
    if (c.want_err.empty()) {
      EXPECT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(got_payload, c.payload);
    } else {
      EXPECT_THAT(r.err.message(), StartsWith(c.want_err));
    }
    // Exactly one line for a logged failure and none otherwise, ending with the method and URL
    // fields.
    ASSERT_EQ(lines_.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_THAT(lines_[0], ::testing::HasSubstr(" level=error msg="));
      EXPECT_THAT(lines_[0],
                  ::testing::EndsWith(std::string(" method=") + (c.post ? "POST" : "GET") +
                                      " url=\"https://h/p?accountIdentifier=a\"\n"));
    }
  }
}

TEST(JoinURLTest, Table) {
  // "." and "../x" show that cleaning keeps a leading "." or "..", and the empty base shows a
  // trailing slash dropped from the path by cleaning.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"https://h", "internal/services/usage", "https://h/internal/services/usage"},
      {"https://h/api/", "/internal/services/usage", "https://h/api/internal/services/usage"},
      {"https://h/api///", "//internal//services/./usage", "https://h/api/internal/services/usage"},
      {"https://h/", "", "https://h/"},
      {"https://h", ".", "https://h/."},
      {"https://h", "../x", "https://h/../x"},
      {"", "/a/", "/a"},
      {"https://h", "internal/services?host_name=web+1%2Fa",
       "https://h/internal/services?host_name=web+1%2Fa"},
  };
  for (const auto& [base, path, want] : cases) {
    EXPECT_EQ(JoinURL(base, path), want) << base << " + " << path;
  }
}

}  // namespace
}  // namespace thrum::client
