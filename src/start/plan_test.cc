/*
 * Checks MakePlan's problem lists in both collection modes over four settings sets, using texts
 * taken from the URL parser and the memory watcher.
 */
#include "start/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "start/settings.h"

namespace thrum::start {
namespace {

// The agent stops at its first problem, a report lists them all; both in the
// same order and words.
TEST(PlanTest, CollectsTheFirstProblemOrEveryOne) {
  const std::string bad_url = R"(parse "http://a b/": invalid character " " in host name)";
  const std::string bad_memory = "Invalid mem threshold: 12x. invalid size: '12x'";
  const struct {
    const char* name;
    // The settings are initialised in field order: memory, cpu, condition, host, api_url,
    // account_id.
    Settings settings;
    std::vector<std::string> first, every;
  } cases[] = {
      {"no condition hides a bad URL",
       {"", "", "", "h", "http://a b/", ""},
       {kNoCondition},
       {kNoCondition}},
      {"bad URL, then the conditions",
       {"12x", "", "", "h", "http://a b/", ""},
       {bad_url},
       {bad_url, bad_memory}},
      {"conditions only in a report", {"12x", "", "", "h", "http://api/", ""}, {}, {bad_memory}},
      {"valid", {"1G", "50", "x", "h", "http://api/", ""}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // kFirst never checks the conditions, so the third case's first list is empty while its every
    // list holds the memory error.
    EXPECT_EQ(MakePlan(c.settings, Problems::kFirst).problems, c.first);
    const Plan every = MakePlan(c.settings, Problems::kEvery);
    EXPECT_EQ(every.problems, c.every);
  }
}

}  // namespace
}  // namespace thrum::start
