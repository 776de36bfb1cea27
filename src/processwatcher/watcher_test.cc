/*
 * Tests New()'s error messages and expression syntax, and Watch()'s cycles with fake fetchers.
 * Each fake cancels the token from inside Fetch(). The task then sees the token done at the start
 * of the next cycle and closes both channels, and Drain() returns. This runs a fixed number of
 * cycles without relying on timing.
 */
#include "processwatcher/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace thrum::processwatcher {
namespace {

using namespace std::chrono_literals;

TEST(NewTest, InvalidExpressionsNameThePart) {
  const struct {
    const char* exp;
    const char* message;
  } cases[] = {
      {"(", "Invalid regular expression: (. missing ): ("},
      {"a**", "Invalid regular expression: a**. bad repetition operator: **"},
      {"[z-a]", "Invalid regular expression: [z-a]. invalid character class range: z-a"},
      {"a(?=b)", "Invalid regular expression: a(?=b). invalid perl operator: (?="},
      {"(a)\\1", "Invalid regular expression: (a)\\1. invalid escape sequence: \\1"},
  };
  for (const auto& c : cases) {
    auto [w, err] = New(c.exp);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(err.message(), c.message);
  }
  // A valid expression gets the delay and fetcher that New() sets.
  auto [w, err] = New("nginx");
  ASSERT_FALSE(err);
  EXPECT_EQ(w->delay, std::chrono::seconds(30));
  EXPECT_TRUE(w->fetcher);
}

// "^kthreadd $" matches the command string of a process with an empty command line; "a$" fails on
// "a\n" because $ matches only at the very end of the text.
TEST(NewTest, ExpressionSyntaxAndUnanchoredSearch) {
  const struct {
    const char* exp;
    const char* cmd;
    bool match;
  } cases[] = {
      {"", "anything", true},
      {"", "", true},
      {"^kthreadd $", "kthreadd ", true},
      {"^kthreadd$", "kthreadd ", false},
      {"nginx", "nginx nginx: master process /usr/sbin/nginx", true},
      {"nginx", "xxnginxyy", true},
      {"^b$", "a\nb\nc", false},
      {"(?m)^b$", "a\nb\nc", true},
      {"a$", "a\n", false},
      {"a.b", "a\nb", false},
      {"(?s)a.b", "a\nb", true},
      {"a[^x]b", "a\nb", true},
      {"(?i)JAVA", "java -jar app.jar", true},
      {"\\Aj\\w+\\s\\d+\\z", "java 17", true},
      {"\\Q.*\\E", "a.*b", true},
      {"\\Q.*\\E", "ab", false},
      {"^\\pL+ \\pL+$", "größe straße", true},
      {"a.+?c", "abc", true},
      {"(?:ab)+$", "xabab", true},
  };
  for (const auto& c : cases) {
    auto [w, err] = New(c.exp);
    ASSERT_FALSE(err) << c.exp << ": " << err.message();
    EXPECT_EQ(w->Matches(c.cmd), c.match) << c.exp << " on " << c.cmd;
  }
}

// Gives one fixed listing and cancels the token, so one cycle runs.
class FakeFetcher : public ProcessFetcher {
 public:
  FakeFetcher(sync::CancelToken* ctx, ProcessList list) : ctx_(ctx), list_(std::move(list)) {}
  ProcessList Fetch() override {
    // Cancelling during the first Fetch() makes exactly one cycle run.
    ctx_->Cancel();
    return list_;
  }

 private:
  sync::CancelToken* ctx_;
  ProcessList list_;
};

// Receives until both channels are closed; elements as "err:<msg>" or
// "<pid>:<cmd>".
std::vector<std::string> Drain(const Channels& ch) {
  std::vector<std::string> got;
  sync::DrainBoth(
      *ch.matches, *ch.errs,
      [&](const Process& p) { got.push_back(std::to_string(p.pid) + ":" + p.cmd); },
      [&](const Error& e) { got.push_back("err:" + e.message()); });
  return got;
}

TEST(WatchTest, ErrorFirstThenMatchesInListingOrder) {
  sync::CancelToken ctx;
  ProcessList list;
  // Pid 7 does not match and pid 9 is a zombie, so both are skipped; pid 40 matches because the
  // search is unanchored.
  list.processes = {{3, "nginx: worker"},
                    {7, "bash -l"},
                    {9, "nginx: worker", true},  // a zombie: no match
                    {12, "nginx: master"},
                    {40, "xnginx "}};
  // The listing's error is sent before any match.
  list.err = Error::New("open /proc/5/status: no such file or directory");
  auto [w, err] = New("nginx");
  ASSERT_FALSE(err);
  w->fetcher = std::make_shared<FakeFetcher>(&ctx, list);
  w->delay = 0ns;
  const Channels ch = w->Watch(ctx);
  // Destroying the Watcher right after Watch() must not stop the task or change what it sends.
  w.reset();  // The task keeps its own copy.
  EXPECT_EQ(Drain(ch),
            (std::vector<std::string>{"err:open /proc/5/status: no such file or directory",
                                      "3:nginx: worker", "12:nginx: master", "40:xnginx "}));
}

TEST(WatchTest, NoErrorNoMatchSendsNothing) {
  sync::CancelToken ctx;
  ProcessList list;
  list.processes = {{3, "bash"}};
  auto [w, err] = New("^nginx");
  ASSERT_FALSE(err);
  w->fetcher = std::make_shared<FakeFetcher>(&ctx, list);
  w->delay = 0ns;
  // With no error and no match, the receiver sees only both channels close.
  EXPECT_EQ(Drain(w->Watch(ctx)), std::vector<std::string>{});
}

// Counts cycles; cancels after three.
class CountingFetcher : public ProcessFetcher {
 public:
  explicit CountingFetcher(sync::CancelToken* ctx) : ctx_(ctx) {}
  ProcessList Fetch() override {
    // Cancelling on the third call lets exactly three cycles run, each returning one process whose
    // id is the call count.
    if (++calls_ == 3) ctx_->Cancel();
    return {{{calls_, "cycle " + std::to_string(calls_)}}, {}};
  }

 private:
  sync::CancelToken* ctx_;
  int calls_ = 0;
};

TEST(WatchTest, EveryCycleMatchesAfreshUntilCancelled) {
  sync::CancelToken ctx;
  // Aggregate order is fetcher, expression, delay; the 1 ms delay keeps the three cycles short.
  const Watcher w{std::make_shared<CountingFetcher>(&ctx), New("cycle").value->r, 1ms};
  EXPECT_EQ(Drain(w.Watch(ctx)), (std::vector<std::string>{"1:cycle 1", "2:cycle 2", "3:cycle 3"}));
}

}  // namespace
}  // namespace thrum::processwatcher
