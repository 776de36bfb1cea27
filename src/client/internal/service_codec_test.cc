/*
 * Checks the JSON codec of service definitions in both directions, through
 * DecodeServiceDefinitions, DecodeFirstServiceDefinition, EncodeServiceDefinition and EncodeUsage.
 * Most cases go through RoundTrip, which wraps one object in an array, decodes it and encodes the
 * single result. A case therefore gives only an input and a piece of output that must appear. The
 * error cases run each input through both decoders and require the same message from each and
 * nothing filled in.
 */
#include "client/internal/service_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace thrum::internal {
namespace {

using ::testing::HasSubstr;

// A definition with every field set, in the encoder's own form.
constexpr std::string_view kFull =
    R"({"id":12,"name":"web","kind":"vm","idle_time_mins":900000000000,"host_name":"web-1",)"
    R"("custom_domains":["a.example","b.example"],"match_all_subdomains":true,"disabled":false,)"
    R"("created_by":"ops","routing":{"instance":{"protocol":"http","port":8080,)"
    R"("filter_text":"f"},"lb":{"port":443,"loadbalancer_url":"https://lb","scaling_group":"sg",)"
    R"("desired_capacity":-2},"ports":[null,{"protocol":"https","target_protocol":"http",)"
    R"("port":443,"target_port":80,"server_name":"s","action":"forward","redirect_url":"",)"
    R"("routing_rules":[{"path_match":"/api"},null]},{"protocol":"","target_protocol":"",)"
    R"("port":0,"target_port":0,"server_name":"","action":"","redirect_url":"",)"
    R"("routing_rules":null}]},"health_check":{"protocol":"tcp","path":"/h","port":22,)"
    R"("timeout":5000000000},"created_at":"2021-05-01T12:00:00.5+02:00",)"
    R"("updated_at":"2021-06-01T00:00:00Z","account_identifier":"acc-1"})";

// kFull built member by member, with no two fields of a record alike, so that a
// key bound to another member of its type shows.
ServiceDefinition FullDefinition() {
  ServiceDefinition d;
  d.id = 12;
  d.name = "web";
  d.kind = "vm";
  // A nanosecond count kept as it is: the field is written back as the same bare integer, with no
  // conversion from minutes.
  d.idle_time_mins = Duration(900000000000);
  d.host_name = "web-1";
  d.custom_domains = {"a.example", "b.example"};
  d.match_all_subdomains = true;
  d.disabled = false;
  d.created_by = "ops";
  RoutingData& routing = d.routing.emplace();
  routing.instance = InstanceBasedRoutingData{.protocol = "http", .port = 8080, .filter_text = "f"};
  routing.lb = LoadBalancedRoutingData{.port = 443,
                                       .load_balancer_url = "https://lb",
                                       .scaling_group = "sg",
                                       .desired_capacity = -2};
  PortConfig port{.protocol = "https",
                  .target_protocol = "http",
                  .port = 443,
                  .target_port = 80,
                  .server_name = "s",
                  .action = "forward",
                  .redirect_url = "",
                  .routing_rules = std::vector<std::optional<RoutingRule>>{
                      RoutingRule{.path_match = "/api"}, std::nullopt}};
  // A null element, then the full port, then a default PortConfig. The default's empty strings,
  // zeros and null routing_rules match the third ports object of kFull.
  routing.ports = std::vector<std::optional<PortConfig>>{std::nullopt, port, PortConfig()};
  d.health_check = ServiceHealthCheck{
      .protocol = "tcp", .path = "/h", .port = 22, .timeout = Duration(5000000000)};
  // Parsed rather than built, so the .5 fraction and the +02:00 offset are kept and format back to
  // the same text.
  d.created_at = ParseRFC3339("2021-05-01T12:00:00.5+02:00").value;
  d.updated_at = ParseRFC3339("2021-06-01T00:00:00Z").value;
  d.remote_account = "acc-1";
  return d;
}

// Decodes one definition from `object` and encodes it again.
std::string RoundTrip(const std::string& object) {
  // The root must be an array or null, so the one object is wrapped; an object at the root is a
  // type error.
  auto r = DecodeServiceDefinitions("[" + object + "]");
  EXPECT_FALSE(r.err) << object << ": " << r.err.message();
  // An empty result fails every HasSubstr check whose want is not empty, so a bad decode cannot
  // pass by accident.
  if (r.err || r.value.size() != 1) return "";
  json::Writer w;
  EncodeServiceDefinition(&w, r.value[0].get());
  return w.Take();
}

TEST(ServiceCodecTest, FullDefinitionRoundTripsUnchanged) {
  // kFull is already in encoder form, so any change in key order, number form or escaping shows up
  // as a byte difference.
  EXPECT_EQ(RoundTrip(std::string(kFull)), kFull);
}

// Each key is read into its own member and each member written under its own
// key, in the order of the record's fields.
TEST(ServiceCodecTest, EachKeyBindsItsOwnMember) {
  const ServiceDefinition want = FullDefinition();
  auto r = DecodeServiceDefinitions("[" + std::string(kFull) + "]");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.value.size(), 1u);
  // Comparing with the member-by-member build catches a key read into the wrong member. A round
  // trip alone could hide that if the encoder also wrote it back under the same key.
  EXPECT_EQ(*r.value[0], want);
  json::Writer w;
  EncodeServiceDefinition(&w, &want);
  EXPECT_EQ(w.Take(), kFull);
}

TEST(ServiceCodecTest, UsageBodyOfTheExampleDefinition) {
  // The unknown key and its nested object and array are skipped. kind, updated_at and the other
  // absent keys keep their defaults.
  auto r = DecodeServiceDefinitions(R"([{"id": 12, "name": "web", "idle_time_mins": 15,
      "host_name": "web-1", "custom_domains": [], "created_at": "2021-05-01T10:00:00.120+00:00",
      "account_identifier": "acc-1", "unknown": {"x": [1]}}])");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.value.size(), 1u);
  // Absent fields come back as defaults: empty strings, false, null for routing and health_check,
  // and the zero Time for updated_at. The empty custom_domains stays [].
  EXPECT_EQ(EncodeUsage("BEAT", r.value[0].get()),
            R"({"path":"BEAT","service":{"id":12,"name":"web","kind":"","idle_time_mins":15,)"
            R"("host_name":"web-1","custom_domains":[],"match_all_subdomains":false,)"
            R"("disabled":false,"created_by":"","routing":null,"health_check":null,)"
            R"("created_at":"2021-05-01T10:00:00.12Z","updated_at":"0001-01-01T00:00:00Z",)"
            R"("account_identifier":"acc-1"}})");
  EXPECT_EQ(EncodeUsage("BEAT", nullptr), R"({"path":"BEAT","service":null})");
}

TEST(ServiceCodecTest, WhatComesBack) {
  // Keys match regardless of case, even beyond ASCII. A later duplicate replaces an earlier value,
  // but null leaves it. A second routing object fills the same record, so lb is kept.
  // remote_account is not a key. Angle brackets are escaped, while line breaks and control
  // characters keep their escapes. An invalid byte and a lone surrogate each read as U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"created_at":"2021-05-01T10:00:00.120+00:00"})",
       R"("created_at":"2021-05-01T10:00:00.12Z")"},
      {R"({"created_at":"2021-05-01T12:00:00+02:00"})",
       R"("created_at":"2021-05-01T12:00:00+02:00")"},
      {R"({"created_at":null})", R"("created_at":"0001-01-01T00:00:00Z")"},
      {R"({})", R"("updated_at":"0001-01-01T00:00:00Z")"},
      {R"({"custom_domains":[]})", R"("custom_domains":[])"},
      {R"({"custom_domains":null})", R"("custom_domains":null)"},
      {R"({})", R"("custom_domains":null,)"},
      {R"({"ID":7,"Host_Name":"h"})", R"({"id":7,)"},
      {R"({"ID":7,"Host_Name":"h"})", R"("host_name":"h")"},
      {R"({"\u212aind":"k"})", R"("kind":"k")"},
      {R"({"name":"<b>"})", R"("name":"\u003cb\u003e")"},
      {"{\"name\":\"a\xFF\\ud800b\"}",
       "\"name\":\"a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\""},
      {R"({"name":"\u2028\u0001\n"})", R"("name":"\u2028\u0001\n")"},
      {R"({"id":1,"id":2})", R"({"id":2,)"},
      {R"({"id":5,"id":null})", R"({"id":5,)"},
      {R"({"idle_time_mins":15})", R"("idle_time_mins":15,)"},
      {R"({"idle_time_mins":-9223372036854775808})", R"("idle_time_mins":-9223372036854775808,)"},
      {R"({"health_check":{"timeout":15}})", R"("timeout":15})"},
      {R"({"routing":{"lb":{"port":1}},"routing":{"ports":[]}})",
       R"("routing":{"instance":null,"lb":{"port":1,"loadbalancer_url":"","scaling_group":"",)"
       R"("desired_capacity":0},"ports":[]})"},
      {R"({"routing":{"lb":{"port":1}},"routing":null})", R"("routing":null)"},
      {R"({"routing":{"ports":[null]}})", R"("ports":[null])"},
      {R"({"account_identifier":"a","remote_account":"b"})", R"("account_identifier":"a"})"},
  };
  // A trailing comma or leading brace in a want pins where the piece sits, so the ID case also
  // shows that id is written first.
  for (const auto& [in, want] : cases) EXPECT_THAT(RoundTrip(in), HasSubstr(want)) << in;
}

TEST(ServiceCodecTest, Lists) {
  // An empty array and a null root both give an empty list without error.
  auto r = DecodeServiceDefinitions("[]");
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(r.value.empty());
  r = DecodeServiceDefinitions(" null ");
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(r.value.empty());
  // A null element keeps its place as a null pointer.
  r = DecodeServiceDefinitions(R"([null, {"id": 3}])");
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0], nullptr);
  ASSERT_NE(r.value[1], nullptr);
  ServiceDefinition want;
  want.id = 3;
  // Only id is set, so every other absent key leaves its member at the default.
  EXPECT_EQ(*r.value[1], want);
}

TEST(ServiceCodecTest, FirstAndCount) {
  // The first is null when the API lists null first, even with a definition after it, and count
  // includes null elements. The last case keeps id 3 out of four.
  const std::tuple<std::string, std::optional<std::int64_t>, size_t> cases[] = {
      {"[]", std::nullopt, 0},
      {" null ", std::nullopt, 0},
      {R"([null, {"id": 3}])", std::nullopt, 2},
      {R"([{"id": 3}, {"id": 4}, null, {}])", 3, 4},
  };
  for (const auto& [in, id, count] : cases) {
    auto r = DecodeFirstServiceDefinition(in);
    ASSERT_FALSE(r.err) << in << ": " << r.err.message();
    EXPECT_EQ(r.value.count, count) << in;
    ASSERT_EQ(r.value.first != nullptr, id.has_value()) << in;
    if (id) {
      EXPECT_EQ(r.value.first->id, *id) << in;
    }
  }
}

TEST(ServiceCodecTest, Errors) {
  // Number errors quote the literal (1.5, 1e3, or 9223372036854775808, one past the int64
  // maximum), while string errors do not. Of two type errors in one object, only the first, id, is
  // reported. The object under the unknown key x is never examined, so its bad id raises nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"{}", "json: cannot unmarshal object into value of type []ServiceDefinition"},
      {"[1]", "json: cannot unmarshal number 1 into value of type ServiceDefinition"},
      {R"([{"idle_time_mins":1.5}])",
       "json: cannot unmarshal number 1.5 into field ServiceDefinition.idle_time_mins of type "
       "duration"},
      {R"([{"idle_time_mins":"15"}])",
       "json: cannot unmarshal string into field ServiceDefinition.idle_time_mins of type "
       "duration"},
      {R"([{"health_check":{"timeout":1e3}}])",
       "json: cannot unmarshal number 1e3 into field ServiceHealthCheck.timeout of type duration"},
      {R"([{"id":9223372036854775808}])",
       "json: cannot unmarshal number 9223372036854775808 into field ServiceDefinition.id of "
       "type int64"},
      {R"([{"id":"x","name":1}])",
       "json: cannot unmarshal string into field ServiceDefinition.id of type int64"},
      {R"([{"disabled":"true"}])",
       "json: cannot unmarshal string into field ServiceDefinition.disabled of type bool"},
      {R"([{"routing":[]}])",
       "json: cannot unmarshal array into field ServiceDefinition.routing of type RoutingData"},
      {R"([{"routing":{"ports":{}}}])",
       "json: cannot unmarshal object into field RoutingData.ports of type []PortConfig"},
      {R"([{"routing":{"ports":[{"routing_rules":[{"path_match":5}]}]}}])",
       "json: cannot unmarshal number 5 into field RoutingRule.path_match of type string"},
      // A bad time wins over an earlier type error and stops the decoding.
      {R"([{"id":"x","created_at":"bad","updated_at":5}])",
       R"(parsing time "bad": not in RFC 3339 form)"},
      {R"([{"created_at":5}])",
       "json: cannot unmarshal number 5 into field ServiceDefinition.created_at of type time"},
      {R"([[{"id":1}]])", "json: cannot unmarshal array into value of type ServiceDefinition"},
      {R"([{"routing":{"ports":[[1]]}}])",
       "json: cannot unmarshal array into field RoutingData.ports of type PortConfig"},
      {R"([{"x":{"id":"bad"},"custom_domains":[{"a":1}]}])",
       "json: cannot unmarshal object into field ServiceDefinition.custom_domains of type string"},
      // Every element is checked, not only the first.
      {R"([{"id":1},null,{"id":"x"}])",
       "json: cannot unmarshal string into field ServiceDefinition.id of type int64"},
      {R"([{"id":1},{"created_at":"bad"},{"id":"x"}])",
       R"(parsing time "bad": not in RFC 3339 form)"},
      {R"([{"id":"x"},{"created_at":"bad"}])", R"(parsing time "bad": not in RFC 3339 form)"},
      // A syntax error anywhere wins over what was decoded before it.
      {R"([{"id":"x"},{"created_at":"bad"},])",
       "parse error at line 1, column 34: syntax error while parsing value - unexpected ']'; "
       "expected '[', '{', or a literal"},
  };
  // Both decoders must give the same message and keep nothing. DecodeFirstServiceDefinition may
  // have counted elements before the error, yet count must be zero.
  for (const auto& [in, want] : cases) {
    auto r = DecodeServiceDefinitions(in);
    EXPECT_EQ(r.err.message(), want) << in;
    EXPECT_TRUE(r.value.empty()) << in;
    auto first = DecodeFirstServiceDefinition(in);
    EXPECT_EQ(first.err.message(), want) << in;
    EXPECT_EQ(first.value.first, nullptr) << in;
    EXPECT_EQ(first.value.count, 0u) << in;
  }
  // Anything after the value is a syntax error here.
  EXPECT_TRUE(DecodeServiceDefinitions("[] []").err);
}

}  // namespace
}  // namespace thrum::internal
