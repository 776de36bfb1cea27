/*
 * Tests of FirstPause and of the serving part of the heartbeat loops, run without a real watcher.
 * LoopHarness gives each test a client over a fake transport, a capturing logger, a LoopProgress
 * and the two channels. A thread plays the watcher by sending values and then closing the
 * channels. The tests check the logged lines, the requests the transport saw and the progress
 * counts, and a death test checks that a failed watch task ends the process with its cause.
 */
#include "cmd/heartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "client/fake_transport.h"

namespace thrum::cmd {
namespace {

using metricswatcher::CPU;
using metricswatcher::Memory;
using metricswatcher::Metrics;
using processwatcher::Process;

// A refusal body; the expected log line shows that the client reports its errors list as "[Unknown
// service]".
constexpr char kRefusal[] = R"({"success":false,"errors":["Unknown service"]})";

// One loop's world: a client over a fake transport, a capturing logger, and the
// two channels a watcher would hand over.
template <typename T>
class LoopHarness {
 public:
  // The definition's id 7 and name "shop" reappear at the start of each heartbeat body that the
  // metrics test checks.
  LoopHarness() {
    auto config = std::make_shared<client::Config>();
    config->url = net::Parse("https://api.test/v1").value;
    config->account_id = "acc";
    client_ = std::make_unique<client::Client>(client::New(config, transport, logs.logger()));
    auto d = std::make_shared<internal::ServiceDefinition>();
    d->id = 7;
    d->name = "shop";
    def = d;
  }

  // The context points into the harness, so the harness must outlive any loop served with it.
  LoopContext context() { return LoopContext{def, client_.get(), &logs.logger(), &progress}; }

  // The logged lines without their time stamps.
  std::vector<std::string> Lines() const { return logs.Untimed(); }

  client::FakeTransport transport;
  client::CapturingLogger logs;
  LoopProgress progress{std::is_same_v<T, Metrics> ? Loop::kMetrics : Loop::kProcesses};
  Definition def;
  std::shared_ptr<sync::Channel<T>> matches = std::make_shared<sync::Channel<T>>();
  std::shared_ptr<sync::Channel<Error>> errs = std::make_shared<sync::Channel<Error>>();

 private:
  std::unique_ptr<client::Client> client_;
};

// The first pause is shortened, but never grows and never falls to the floor,
// so the second check neither comes late nor follows the first at once.
TEST(FirstPauseTest, LiesBetweenTheFloorAndTheUsualPause) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // Worked numbers for a 30 s delay: the part removed comes from the 28 s above the floor.
  // Half-range bits (1 << 63) remove 14 s and give 16 s, zero bits remove nothing, and all-ones
  // bits leave one nanosecond above the floor. A delay at or below the floor comes back whole.
  const struct {
    nanoseconds delay;
    std::uint64_t bits;
    nanoseconds want;
  } cases[] = {
      {seconds(30), 0, seconds(30)},
      {seconds(30), std::uint64_t{1} << 63, seconds(16)},
      {seconds(30), ~std::uint64_t{0}, kShortestFirstPause + nanoseconds(1)},
      {kShortestFirstPause, ~std::uint64_t{0}, kShortestFirstPause},
      {seconds(1), ~std::uint64_t{0}, seconds(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstPause(c.delay, c.bits), c.want) << c.delay.count() << " " << c.bits;
  }
}

// A nil Memory or CPU is logged as <nil> and a present one as &{...} with its fields in order.
// Doubles keep their short form (1e-05, 1e+06), and NaN is written as NaN.
TEST(HeartbeatTest, MetricsMatchesAreLoggedAndEachSendsOneBeat) {
  LoopHarness<Metrics> h;
  std::thread watcher([&] {
    h.matches->Send(Metrics{std::make_shared<Memory>(Memory{100, 60, 10, 30}), nullptr});
    h.matches->Send(Metrics{nullptr, std::make_shared<CPU>(CPU{12.5, 7.5, 80})});
    h.matches->Send(Metrics{std::make_shared<Memory>(Memory{1, 2, 3, 4}),
                            std::make_shared<CPU>(CPU{1e-05, 0, 1e+06})});
    h.matches->Send(Metrics{nullptr, std::make_shared<CPU>(CPU{NAN, NAN, NAN})});
    h.matches->Close();
    h.errs->Close();
  });
  // ServeMetrics returns only after the thread has closed both channels, which are its last steps,
  // so the join follows almost at once.
  ServeMetrics("2GB", "80", {h.matches, h.errs}, h.context());
  watcher.join();

  // The logger writes fields in key order, so cpu precedes mem even though mem was added first.
  // The closing line goes to the logger itself, so it carries none of the loop's base fields.
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{
                           "level=info msg=\"Starting metrics watch\" cpu=80 mem=2GB\n",
                           "level=info msg=\"usage is above the threshold\" cpu=\"<nil>\" mem=2GB "
                           "memory=\"&{100 60 10 30}\"\n",
                           "level=info msg=\"usage is above the threshold\" cpu=\"&{12.5 7.5 80}\" "
                           "mem=2GB memory=\"<nil>\"\n",
                           "level=info msg=\"usage is above the threshold\" "
                           "cpu=\"&{1e-05 0 1e+06}\" mem=2GB memory=\"&{1 2 3 4}\"\n",
                           "level=info msg=\"usage is above the threshold\" "
                           "cpu=\"&{NaN NaN NaN}\" mem=2GB memory=\"<nil>\"\n",
                           "level=info msg=\"Both channels closed. Exiting...\"\n",
                       }));
  // One POST per match, four in all, and each is a BEAT usage update for the harness's definition.
  ASSERT_EQ(h.transport.requests.size(), 4u);
  for (const http::Request& r : h.transport.requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "https://api.test/v1/internal/services/usage?accountIdentifier=acc");
    ASSERT_TRUE(r.body.has_value());
    EXPECT_TRUE(r.body->starts_with(R"({"path":"BEAT","service":{"id":7,"name":"shop",)"))
        << *r.body;
  }
}

TEST(HeartbeatTest, WatcherErrorsAreLoggedWithTheBaseFieldsAndSendNothing) {
  LoopHarness<Metrics> h;
  std::thread watcher([&] {
    h.errs->Send(Error::New("open /proc/meminfo: no such file or directory"));
    // The match channel closes first; errors are still served.
    h.matches->Close();
    h.errs->Send(Error::New("second"));
    h.errs->Close();
  });
  // A fresh LoopProgress, so its counts hold only what this serve recorded; the errors are counted
  // there through CheckFailed.
  LoopProgress progress(Loop::kMetrics);
  LoopContext ctx = h.context();
  ctx.progress = &progress;
  ServeMetrics("", "90", {h.matches, h.errs}, ctx);
  watcher.join();

  EXPECT_EQ(h.Lines(),
            (std::vector<std::string>{
                "level=info msg=\"Starting metrics watch\" cpu=90 mem=\n",
                "level=error msg=\"open /proc/meminfo: no such file or directory\" cpu=90 mem=\n",
                "level=error msg=second cpu=90 mem=\n",
                "level=info msg=\"Both channels closed. Exiting...\"\n",
            }));
  EXPECT_TRUE(h.transport.requests.empty());
  // The loop counts them for the textfile.
  EXPECT_EQ(progress.counts().check_errors, 2);
  // Errors send no heartbeat, so neither the sent count nor the failed count moves.
  EXPECT_EQ(progress.counts().sent + progress.counts().failed, 0);
}

TEST(HeartbeatTest, ProcessMatchesInOrderAndARefusedBeatIsNotRetried) {
  LoopHarness<Process> h;
  // Every request is answered with status 500 and the refusal, so each beat fails.
  h.transport.answer = http::Response{500, kRefusal};
  std::thread watcher([&] {
    h.matches->Send(Process{41, "sleep sleep 30"});
    h.matches->Send(Process{42, "kthreadd "});
    // Here the error channel closes first, the reverse of the test above; serving still ends only
    // when both channels are closed.
    h.errs->Close();
    h.matches->Close();
  });
  ServeProcesses("sleep|kthreadd", {h.matches, h.errs}, h.context());
  watcher.join();

  // Logged on the logger without the loop's fields, right after the match line that caused the
  // beat.
  const std::string refused =
      "level=error msg=\"Failed to update service usage. Error processing request. "
      "[Unknown service]\"\n";
  EXPECT_EQ(h.Lines(), (std::vector<std::string>{
                           "level=info msg=\"Starting process watch\" exp=\"sleep|kthreadd\"\n",
                           "level=info msg=\"Found a process match\" Cmd=\"sleep sleep 30\" "
                           "exp=\"sleep|kthreadd\" pid=41\n",
                           refused,
                           "level=info msg=\"Found a process match\" Cmd=\"kthreadd \" "
                           "exp=\"sleep|kthreadd\" pid=42\n",
                           refused,
                           "level=info msg=\"Both channels closed. Exiting...\"\n",
                       }));
  // One heartbeat per match, the refused one not repeated.
  EXPECT_EQ(h.transport.requests.size(), 2u);
}

// A watch task that could not start, or ran out of memory, closes its channels;
// the loop then ends the process instead of logging that it exits.
TEST(HeartbeatDeathTest, AFailedWatchTaskIsFatal) {
  // at_start picks the text: "Cannot start the metrics watch" when true, "The metrics watch
  // failed" when false.
  struct Case {
    bool at_start;
    std::exception_ptr error;
    const char* text;
  } cases[] = {
      {true, std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())),
       "Cannot start the metrics watch: Resource temporarily unavailable$"},
      {false, std::make_exception_ptr(std::bad_alloc()),
       "^time=[^\n]*Starting metrics watch[^\n]*\nThe metrics watch failed: out of memory$"},
  };
  for (const Case& c : cases) {
    // In the child the channels are closed before serving, so nothing is drained and the set
    // failure ends the process right after the start line. The second regex shows that the start
    // line reaches standard error through the plain log::Logger before the fatal text.
    EXPECT_EXIT(
        {
          LoopHarness<Metrics> h;
          auto failure = std::make_shared<sync::WatchFailure>();
          failure->Set(c.error, c.at_start);
          h.matches->Close();
          h.errs->Close();
          LoopContext ctx = h.context();
          log::Logger stderr_logger;
          ctx.logger = &stderr_logger;
          ServeMetrics("0", "", {h.matches, h.errs, failure}, ctx);
        },
        ::testing::ExitedWithCode(1), c.text);
  }
}

// A null Definition still sends a beat, with "service":null in the body. No logged line means
// updateUsage saw no error from the fake transport's default answer.
TEST(HeartbeatTest, AMissingDefinitionIsSentAsNull) {
  client::FakeTransport transport;
  client::CapturingLogger logs;
  auto config = std::make_shared<client::Config>();
  config->url = net::Parse("http://127.0.0.1:9").value;
  const client::Client c = client::New(config, transport, logs.logger());

  updateUsage(nullptr, &c, logs.logger());

  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(transport.requests[0].body, R"({"path":"BEAT","service":null})");
  EXPECT_TRUE(logs.lines.empty());
}

}  // namespace
}  // namespace thrum::cmd
