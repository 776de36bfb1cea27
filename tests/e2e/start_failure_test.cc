// `thrum start` failing before any heartbeat: a failed or empty service lookup,
// and the fatal configuration errors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/agent_fixture.h"

namespace thrum::e2e {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The fatal text when none of memory, cpu or process condition is set, exactly as the agent writes
// it.
constexpr char kNoCondition[] = "Atleast one of memory/cpu/processConditon should be configured";

struct LookupCase {
  const char* name;
  const char* rule;      // a stand-in rule, or nullptr
  const char* services;  // the lookup payload, or nullptr for the stand-in's own
  const char* host;      // THRUM_RULEHOSTNAME, or nullptr to leave it unset
  // Spaces are encoded as '+': host "web 2" is sent as host_name=web+2, while the log keeps the
  // space.
  std::string query;     // the lookup's query as sent
  // The exact log lines, in order, after LogLines has parsed standard error.
  std::vector<std::string> lines;
};

// gtest prints a parameter through this overload, so a failure names the case rather than dumping
// its bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupFailureE2eTest : public AgentTest, public ::testing::WithParamInterface<LookupCase> {};

// A failed start ends with status 1, so that a supervisor restarts the agent.
TEST_P(LookupFailureE2eTest, EndsWithStatusOneAndNoBeat) {
  const LookupCase& c = GetParam();
  if (c.rule != nullptr) {
    ASSERT_FALSE(standin().AddRules(c.rule));
  }
  if (c.services != nullptr) {
    ASSERT_FALSE(standin().SetServices(c.services));
  }
  // The process condition "." and a zero memory threshold keep the start clear of every fatal
  // configuration error, so the lookup is what fails.
  Vars vars = {{"THRUM_APIURL", standin().Url("")},
               {"THRUM_ACCOUNTID", "acc-1"},
               {"THRUM_METRICS_MEMORY", "0"},
               {"THRUM_PROCESS_CONDITION", "."}};
  // Left unset, the host name is empty: the query still carries host_name= with no value.
  if (c.host != nullptr) vars.emplace_back("THRUM_RULEHOSTNAME", c.host);
  auto agent = StartAgent({"start"}, vars);
  ASSERT_TRUE(agent);

  EXPECT_EQ(agent->WaitExit(kBound), 1);
  EXPECT_EQ(LogLines(agent->Stderr()), c.lines);
  // Exactly one request: the agent does not retry the lookup, and nothing follows it.
  const Record record = CurrentRecord();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].method, "GET");
  EXPECT_EQ(record[0].path, kLookupPath);
  EXPECT_EQ(record[0].query, c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, LookupFailureE2eTest,
    ::testing::Values(LookupCase{"Refused",
                                 R"({"path": "/internal/services", "status": 500,
                       "envelope": {"success": false, "errors": ["No such host", "Retry"]}})",
                                 nullptr,
                                 "web-1",
                                 "accountIdentifier=acc-1&host_name=web-1",
                                 {R"(level=error msg="Failed to get service definition. )"
                                  R"(Error processing request. [No such host Retry]")",
                                  R"(level=error msg="could not find rule for hostname web-1")"}},
                      LookupCase{"EmptyList",
                                 nullptr,
                                 "[]",
                                 "web-1",
                                 "accountIdentifier=acc-1&host_name=web-1",
                                 {R"(level=error msg="could not find rule for hostname web-1")"}},
                      LookupCase{"NullList",
                                 nullptr,
                                 "null",
                                 "web 2",
                                 "accountIdentifier=acc-1&host_name=web+2",
                                 {R"(level=error msg="could not find rule for hostname web 2")"}},
                      LookupCase{"EmptyHostName",
                                 nullptr,
                                 "[]",
                                 nullptr,
                                 "accountIdentifier=acc-1&host_name=",
                                 {R"(level=error msg="could not find rule for hostname ")"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A loopback port on which nothing listens.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

using StartE2eTest = AgentTest;

TEST_F(StartE2eTest, UnreachableApiEndsWithStatusOne) {
  const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const std::string url = base + "/internal/services?accountIdentifier=acc-1&host_name=web-1";
  auto agent =
      StartAgent({"start"}, StandinVars({{"THRUM_APIURL", base}, {"THRUM_METRICS_MEMORY", "0"}}));
  ASSERT_TRUE(agent);

  EXPECT_EQ(agent->WaitExit(kBound), 1);
  // The client logs the transport failure with its fields, then the lookup
  // gives up.
  const std::string failure = R"(Get \")" + url + R"(\": )";
  EXPECT_THAT(
      LogLines(agent->Stderr()),
      ElementsAre(AllOf(StartsWith(R"(level=error msg=")" + failure),
                        EndsWith(R"(" method=GET url=")" + url + R"(")")),
                  StartsWith(R"(level=error msg="Failed to get service definition. )" + failure),
                  R"(level=error msg="could not find rule for hostname web-1")"));
}

// An https API that redirects the lookup to plain http is not followed: the
// lookup fails, and the agent ends as after any failed lookup.
TEST_F(StartE2eTest, ARedirectFromHttpsToHttpIsRefused) {
  testutil::TempDir pki;
  auto started = testutil::Standin::Start({.tls_dir = pki.path()});
  ASSERT_FALSE(started.err) << started.err.message();
  testutil::Standin& api = *started.value;
  const std::string plain = api.Url("/internal/services");
  // The TLS lookup answers 302 with a location on the plain endpoint.
  ASSERT_FALSE(api.AddRules(R"({"path": "/internal/services", "status": 302, "location": ")" +
                            plain + R"("})"));
  const std::string url =
      api.TlsUrl("/internal/services") + "?accountIdentifier=acc-1&host_name=web-1";
  auto agent = StartAgent({"start"}, StandinVars({{"THRUM_APIURL", api.TlsUrl("")},
                                                  {"SSL_CERT_FILE", api.ca_file()},
                                                  {"THRUM_METRICS_MEMORY", "0"}}));
  ASSERT_TRUE(agent);

  EXPECT_EQ(agent->WaitExit(kBound), 1);
  const std::string failure = R"(Get \")" + plain + R"(\": refusing redirect from https to http)";
  EXPECT_THAT(LogLines(agent->Stderr()),
              ElementsAre(R"(level=error msg=")" + failure + R"(" method=GET url=")" + url + R"(")",
                          R"(level=error msg="Failed to get service definition. )" + failure + "\"",
                          R"(level=error msg="could not find rule for hostname web-1")"));
  Result<std::vector<RecordedRequest>> record = api.Requests();
  ASSERT_FALSE(record.err);
  // A single request, made over TLS: the redirect to plain http was never followed.
  ASSERT_EQ(record.value.size(), 1u);
  EXPECT_TRUE(record.value[0].tls);
}

struct FatalCase {
  const char* name;
  Vars vars;            // on top of the stand-in's URL, host name and account
  // Compared with the whole of standard error, so no log prefix and no trailing newline are
  // allowed.
  std::string message;  // the whole of standard error
  // Zero when the error comes before the lookup, one when it comes after it.
  size_t lookups;       // requests made before the error
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalConfigE2eTest : public AgentTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalConfigE2eTest, WritesTheTextAloneAndEndsWithStatusOne) {
  auto agent = StartAgent({"start"}, StandinVars(GetParam().vars));
  ASSERT_TRUE(agent);

  EXPECT_EQ(agent->WaitExit(kBound), 1);
  EXPECT_EQ(agent->Stderr(), GetParam().message);
  const Record record = CurrentRecord();
  EXPECT_EQ(record.size(), GetParam().lookups);
  // A fatal error never gets as far as a heartbeat.
  EXPECT_TRUE(RequestsTo(record, kUsagePath).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FatalConfigE2eTest,
    ::testing::Values(FatalCase{"NoCondition", {}, kNoCondition, 0},
                      FatalCase{"NoConditionIsFoundBeforeABadUrl",
                                {{"THRUM_APIURL", "http://a b.com/"}},
                                kNoCondition,
                                0},
                      FatalCase{
                          "UnparsableApiUrl",
                          {{"THRUM_APIURL", "http://a b.com/"}, {"THRUM_METRICS_MEMORY", "1G"}},
                          R"(parse "http://a b.com/": invalid character " " in host name)",
                          0},
                      FatalCase{"InvalidMemoryThreshold",
                                {{"THRUM_METRICS_MEMORY", "12x"}},
                                "Invalid mem threshold: 12x. invalid size: '12x'",
                                1},
                      FatalCase{"BlankMemoryThresholdCountsAsSet",
                                {{"THRUM_METRICS_MEMORY", " "}},
                                "Invalid mem threshold:  . invalid size: ' '",
                                1},
                      FatalCase{"InvalidCpuThreshold",
                                {{"THRUM_METRICS_CPU", "abc"}},
                                R"(Invalid cpu threshold: abc. parsing "abc": invalid syntax)",
                                1},
                      FatalCase{"MemoryIsReportedBeforeCpu",
                                {{"THRUM_METRICS_MEMORY", "12x"}, {"THRUM_METRICS_CPU", "abc"}},
                                "Invalid mem threshold: 12x. invalid size: '12x'",
                                1},
                      FatalCase{"InvalidExpression",
                                {{"THRUM_PROCESS_CONDITION", "(a"}},
                                "Invalid regular expression: (a. missing ): (a",
                                1}),
    [](const auto& info) { return std::string(info.param.name); });

// When one loop ends the process while the other starts, the fatal text is still
// the last thing written: the other loop's start line comes whole before it or
// not at all. The race is won by the other loop in about a third of the runs.
TEST_F(StartE2eTest, TheFatalTextOfALoopIsTheLastThingWritten) {
  const std::string fatal = "Invalid mem threshold: 12x. invalid size: '12x'";
  // Twenty runs, since the other loop wins the race in only about a third of them.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    auto agent = StartAgent({"start"}, StandinVars({{"THRUM_METRICS_MEMORY", "12x"},
                                                    {"THRUM_PROCESS_CONDITION", "."}}));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->WaitExit(kBound), 1);
    const std::string err = agent->Stderr();
    ASSERT_THAT(err, EndsWith(fatal));
    // Everything written before the fatal text must be empty or end with a newline, so that no
    // line is cut short.
    const std::string before = err.substr(0, err.size() - fatal.size());
    EXPECT_TRUE(before.empty() || before.ends_with("\n")) << err;
  }
}

}  // namespace
}  // namespace thrum::e2e
