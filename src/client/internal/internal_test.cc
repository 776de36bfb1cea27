/*
 * Tests InternalAPIClient through a real client::Client over FakeTransport. Each test sets the
 * transport's canned answer or error, calls the API, and checks the recorded method, URL and body,
 * along with the returned error text. The captured logger lines check what is logged.
 */
#include "client/internal/internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/fake_transport.h"

namespace thrum::internal {
namespace {

using ::testing::IsEmpty;

class InternalAPIClientTest : public ::testing::Test {
 protected:
  // Each call replaces client_. The returned InternalAPIClient points at client_, so it reflects
  // whatever client the latest Make installed.
  InternalAPIClient Make(std::string account = "acc") {
    auto config = std::make_shared<client::Config>();
    config->url = net::Parse("https://h/api/").value;
    config->account_id = std::move(account);
    client_ = client::New(config, transport_, log_.logger());
    auto api = New(&client_);
    EXPECT_FALSE(api.err);
    return api.value;
  }

  client::FakeTransport transport_;
  client::CapturingLogger log_;
  // Declared after transport_ and log_, because members are initialized in declaration order and
  // this initializer uses both. The null-config client only holds the place until Make replaces
  // it.
  client::Client client_ = client::New(nullptr, transport_, log_.logger());
};

TEST_F(InternalAPIClientTest, LookupRequest) {
  // In each expected URL, accountIdentifier comes before host_name. A blank becomes '+', '/'
  // becomes %2F and '&' becomes %26. Empty values still appear as "name=".
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"my host/1", "a&b",
       "https://h/api/internal/services?accountIdentifier=a%26b&host_name=my+host%2F1"},
      {"web 1/a", "", "https://h/api/internal/services?accountIdentifier=&host_name=web+1%2Fa"},
      {"", "x", "https://h/api/internal/services?accountIdentifier=x&host_name="},
  };
  for (const auto& [host, account, want] : cases) {
    transport_.requests.clear();
    transport_.answer.body = R"({"success":true,"response":[]})";
    auto r = Make(account).GetServiceDefinitions(host);
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_EQ(transport_.requests.size(), 1u);
    EXPECT_EQ(transport_.requests[0].method, "GET");
    EXPECT_EQ(transport_.requests[0].url, want);
  }
}

TEST_F(InternalAPIClientTest, LookupOutcomes) {
  struct Case {
    std::string body;
    size_t count;
    std::string err;
  };
  // A null payload counts as zero definitions, and null entries are kept and counted, giving 2. A
  // missing payload is empty text, which the decoder rejects. success:false turns the errors list
  // into FormatErrors text. Both lookup variants must agree on the error and the count.
  const Case cases[] = {
      {R"({"success":true,"response":[]})", 0, ""},
      {R"({"success":true,"response":null})", 0, ""},
      {R"({"success":true,"response":[null, {"id": 3}]})", 2, ""},
      {R"({"success":true})", 0,
       "Failed to get service definition. Failed to parse api response to the result struct. "
       "unexpected end of JSON input"},
      {R"({"success":false,"errors":["No such host"]})", 0,
       "Failed to get service definition. Error processing request. [No such host]"},
      {R"({"success":true,"response":[{"idle_time_mins":"15"}]})", 0,
       "Failed to get service definition. Failed to parse api response to the result struct. "
       "json: cannot unmarshal string into field ServiceDefinition.idle_time_mins of type "
       "duration"},
  };
  for (const auto& c : cases) {
    transport_.answer.body = c.body;
    auto r = Make().GetServiceDefinitions("h");
    EXPECT_EQ(r.err.message(), c.err) << c.body;
    EXPECT_EQ(r.value.size(), c.count) << c.body;
    auto first = Make().GetFirstServiceDefinition("h");
    EXPECT_EQ(first.err.message(), c.err) << c.body;
    EXPECT_EQ(first.value.count, c.count) << c.body;
  }
}

TEST_F(InternalAPIClientTest, HeartbeatSendsBackWhatTheLookupGot) {
  transport_.answer.body = R"({"success":true,"response":[{"id": 12, "name": "web",
      "idle_time_mins": 15, "host_name": "web-1", "custom_domains": [],
      "created_at": "2021-05-01T10:00:00.120+00:00", "account_identifier": "acc-1"}]})";
  InternalAPIClient api = Make("acc-1");
  auto defs = api.GetServiceDefinitions("web-1");
  ASSERT_FALSE(defs.err) << defs.err.message();
  ASSERT_EQ(defs.value.size(), 1u);

  transport_.requests.clear();
  transport_.answer.body = R"({"success":true,"response":"ignored"})";
  EXPECT_FALSE(api.UpdateServiceUsage(defs.value[0].get(), "BEAT"));
  ASSERT_EQ(transport_.requests.size(), 1u);
  const http::Request& req = transport_.requests[0];
  EXPECT_EQ(req.method, "POST");
  // The usage POST also carries the accountIdentifier query.
  EXPECT_EQ(req.url, "https://h/api/internal/services/usage?accountIdentifier=acc-1");
  // Fields absent from the lookup are written back with zero values: empty strings, false, null
  // for routing and health_check, and the zero time for updated_at. created_at returns as ".12Z",
  // with its trailing zero dropped and the zero offset written as Z.
  EXPECT_EQ(req.body,
            R"({"path":"BEAT","service":{"id":12,"name":"web","kind":"","idle_time_mins":15,)"
            R"("host_name":"web-1","custom_domains":[],"match_all_subdomains":false,)"
            R"("disabled":false,"created_by":"","routing":null,"health_check":null,)"
            R"("created_at":"2021-05-01T10:00:00.12Z","updated_at":"0001-01-01T00:00:00Z",)"
            R"("account_identifier":"acc-1"}})");
}

TEST_F(InternalAPIClientTest, HeartbeatOutcomes) {
  InternalAPIClient api = Make();
  // With a null definition the body holds "service":null; the default answer reports success.
  EXPECT_FALSE(api.UpdateServiceUsage(nullptr, "BEAT"));
  EXPECT_EQ(transport_.requests.back().body, R"({"path":"BEAT","service":null})");

  transport_.answer.body = R"({"success":false,"errors":["Unknown service"]})";
  EXPECT_EQ(api.UpdateServiceUsage(nullptr, "BEAT").message(),
            "Failed to update service usage. Error processing request. [Unknown service]");

  // A transport error is passed through under the same prefix.
  transport_.error = Error::New(R"(Post "https://h/api/internal/services/usage": refused)");
  EXPECT_EQ(api.UpdateServiceUsage(nullptr, "BEAT").message(),
            R"(Failed to update service usage. Post "https://h/api/internal/services/usage": )"
            "refused");
  // None of the outcomes above writes a log line at the default level.
  EXPECT_THAT(log_.lines, IsEmpty());
}

// A missing client is caught before the transport is used.
TEST_F(InternalAPIClientTest, WithoutAClient) {
  auto api = New(nullptr);
  EXPECT_EQ(api.err.message(), "client is nil");
  InternalAPIClient none;
  EXPECT_EQ(none.GetServiceDefinitions("h").err.message(), "client is nil");
  EXPECT_EQ(none.UpdateServiceUsage(nullptr, "BEAT").message(), "client is nil");
  EXPECT_EQ(LookUpServices(nullptr, "h").err.message(), "client is nil");
  EXPECT_THAT(transport_.requests, IsEmpty());
}

}  // namespace
}  // namespace thrum::internal
