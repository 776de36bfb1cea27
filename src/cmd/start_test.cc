#include "cmd/start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/fake_transport.h"

namespace thrum::cmd {
namespace {

constexpr char kApi[] = "https://api.test/v1";
constexpr char kLookupURL[] =
    "https://api.test/v1/internal/services?accountIdentifier=acc-1&host_name=web+2";
constexpr char kTwoServices[] =
    R"({"success":true,"response":[{"id":3,"name":"shop"},{"id":4,"name":"other"}]})";

// What a loop was started with; the client is read while the start still holds it.
struct LoopStart {
  std::string first;   // the memory threshold, or the expression
  std::string second;  // the CPU threshold; empty for the process loop
  Definition def;
  const client::Client* client = nullptr;
  std::string client_account;
};

// One start over a fake transport and a capturing logger, with loops that only
// record what they were handed, and exits that record and return.
class StartHarness : public StartEnv {
 public:
  explicit StartHarness(std::string_view answer = kTwoServices) {
    fake_transport.answer = {200, std::string(answer)};
  }

  void Run(const start::Settings& settings) { StartHeartbeats(settings, *this); }

  http::Transport& transport() override { return fake_transport; }
  log::Logger& logger() override { return logs.logger(); }
  void Fatal(std::string_view text) override { fatal.emplace_back(text); }
  void LookupFailed() override { ++lookup_failed; }
  void LookedUp() override {}
  void StartLoop(Loop loop, const start::Settings& s, Definition def, const client::Client* client,
                 sync::WaitGroup* wg) override {
    if (loop == Loop::kMetrics) {
      Record(&metrics, LoopStart{s.memory, s.cpu, def, client, ""});
    } else {
      Record(&process, LoopStart{s.condition, "", def, client, ""});
    }
    wg->Done();
  }
  void Started() override {}
  std::optional<std::chrono::nanoseconds> Supervise() override { return std::nullopt; }

  // The logged lines without their time stamps.
  std::vector<std::string> Lines() const { return logs.Untimed(); }

  client::CapturingLogger logs;
  std::vector<std::string> fatal;
  int lookup_failed = 0;
  // Written by the loop threads, read after the start returned.
  std::optional<LoopStart> metrics;
  std::optional<LoopStart> process;

  client::FakeTransport fake_transport;

 private:
  void Record(std::optional<LoopStart>* slot, LoopStart start) {
    start.client_account = start.client->config().account_id;
    std::lock_guard lock(mu_);
    *slot = std::move(start);
  }

  std::mutex mu_;
};

start::Settings Settings(std::string memory, std::string cpu, std::string condition,
                         std::string api_url = kApi) {
  return start::Settings{std::move(memory), std::move(cpu),     std::move(condition),
                         "web 2",           std::move(api_url), "acc-1"};
}

// The configuration is refused before any request: first a missing condition
// (even with a bad URL), then a URL that does not parse.
TEST(StartTest, ConfigurationErrorsAreFatalBeforeAnyRequest) {
  const struct {
    const char* name;
    start::Settings settings;
    const char* text;
  } cases[] = {
      {"no condition", Settings("", "", ""), start::kNoCondition},
      {"no condition before a bad URL", Settings("", "", "", "http://a b.com/"),
       start::kNoCondition},
      {"bad URL", Settings("", "", ".", "http://a b.com/"),
       R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"bad escape", Settings("1G", "", "", "https://api.test/%zz"),
       R"(parse "https://api.test/%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartHarness h;
    h.Run(c.settings);
    EXPECT_EQ(h.fatal, std::vector<std::string>{c.text});
    EXPECT_TRUE(h.fake_transport.requests.empty());
    EXPECT_TRUE(h.logs.lines.empty());
    EXPECT_EQ(h.lookup_failed, 0);
    EXPECT_FALSE(h.metrics || h.process);
  }
}

// After one GET of the lookup, a threshold starts the resource loop with both
// threshold texts, an expression the process loop; each gets the first
// definition and the one client.
TEST(StartTest, StartsOneLoopPerKindOfConditionWithTheFirstDefinition) {
  const struct {
    const char* name;
    start::Settings settings;
    std::optional<std::pair<std::string, std::string>> metrics;
    std::optional<std::string> process;
  } cases[] = {
      {"memory", Settings("2GB", "", ""), {{"2GB", ""}}, {}},
      {"cpu", Settings("", "80", ""), {{"", "80"}}, {}},
      {"expression", Settings("", "", "nginx"), {}, "nginx"},
      {"all three", Settings("2GB", "80", "nginx"), {{"2GB", "80"}}, "nginx"},
      {"blank texts count as set", Settings(" ", "", " "), {{" ", ""}}, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartHarness h;
    h.Run(c.settings);

    ASSERT_EQ(h.fake_transport.requests.size(), 1u);
    EXPECT_EQ(h.fake_transport.requests[0].method, "GET");
    EXPECT_EQ(h.fake_transport.requests[0].url, kLookupURL);
    EXPECT_FALSE(h.fake_transport.requests[0].body);
    EXPECT_TRUE(h.fatal.empty());
    EXPECT_EQ(h.lookup_failed, 0);
    EXPECT_TRUE(h.logs.lines.empty());

    ASSERT_EQ(h.metrics.has_value(), c.metrics.has_value());
    ASSERT_EQ(h.process.has_value(), c.process.has_value());
    std::vector<const LoopStart*> started;
    if (h.metrics) started.push_back(&*h.metrics);
    if (h.process) started.push_back(&*h.process);
    for (const LoopStart* l : started) {
      ASSERT_NE(l->def, nullptr);
      EXPECT_EQ(l->def, started[0]->def);
      EXPECT_EQ(l->def->id, 3);
      EXPECT_EQ(l->def->name, "shop");
      EXPECT_EQ(l->client, started[0]->client);
      EXPECT_EQ(l->client_account, "acc-1");
    }
    if (c.metrics) {
      EXPECT_EQ(h.metrics->first, c.metrics->first);
      EXPECT_EQ(h.metrics->second, c.metrics->second);
    }
    if (c.process) {
      EXPECT_EQ(h.process->first, *c.process);
      EXPECT_EQ(h.process->second, "");
    }
  }
}

// A list whose first element is null is no failed lookup: the loops run with an
// absent definition, which the heartbeat sends as null.
TEST(StartTest, ANullFirstDefinitionIsHandedOnAsAbsent) {
  StartHarness h(R"({"success":true,"response":[null,{"id":4}]})");
  h.Run(Settings("2GB", "", "nginx"));
  EXPECT_EQ(h.lookup_failed, 0);
  EXPECT_TRUE(h.logs.lines.empty());
  ASSERT_TRUE(h.metrics && h.process);
  EXPECT_EQ(h.metrics->def, nullptr);
  EXPECT_EQ(h.process->def, nullptr);
}

// A failed or empty lookup logs its lines and ends the start; no loop runs.
TEST(StartTest, AFailedOrEmptyLookupEndsTheStartWithoutLoops) {
  const std::string failure = std::string(R"(Get \")") + kLookupURL + R"(\": connection refused)";
  const struct {
    const char* name;
    const char* answer;
    Error transport_error;
    std::string host;
    std::vector<std::string> lines;
  } cases[] = {
      {"refused",
       R"({"success":false,"errors":["No such host","Retry"]})",
       {},
       "web 2",
       {"level=error msg=\"Failed to get service definition. Error processing request. "
        "[No such host Retry]\"\n",
        "level=error msg=\"could not find rule for hostname web 2\"\n"}},
      {"no answer",
       "",
       Error::New(std::string(R"(Get ")") + kLookupURL + R"(": connection refused)"),
       "web 2",
       {"level=error msg=\"" + failure + "\" method=GET url=\"" + kLookupURL + "\"\n",
        "level=error msg=\"Failed to get service definition. " + failure + "\"\n",
        "level=error msg=\"could not find rule for hostname web 2\"\n"}},
      {"empty list",
       R"({"success":true,"response":[]})",
       {},
       "web 2",
       {"level=error msg=\"could not find rule for hostname web 2\"\n"}},
      {"null list",
       R"({"success":true,"response":null})",
       {},
       "web 2",
       {"level=error msg=\"could not find rule for hostname web 2\"\n"}},
      {"empty host name",
       R"({"success":true,"response":[]})",
       {},
       "",
       {"level=error msg=\"could not find rule for hostname \"\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartHarness h(c.answer);
    h.fake_transport.error = c.transport_error;
    start::Settings settings = Settings("2GB", "80", "nginx");
    settings.host = c.host;
    h.Run(settings);

    EXPECT_EQ(h.Lines(), c.lines);
    EXPECT_EQ(h.lookup_failed, 1);
    EXPECT_TRUE(h.fatal.empty());
    EXPECT_EQ(h.fake_transport.requests.size(), 1u);
    EXPECT_FALSE(h.metrics || h.process);
  }
}

}  // namespace
}  // namespace thrum::cmd
