/*
 * Checks what the product set-up makes: the text and identity of each sentinel error, the size,
 * prefix and sample entries of the metric catalogue, the option masks and name tables of the cron
 * parsers, and that SetUp runs an injected configuration pass exactly once.
 */
#include "product/product.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "product/cron.h"
#include "product/errors.h"
#include "product/metrics.h"

namespace thrum::product {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SentinelsTest, TextsAndIdentity) {
  // err is a reference, so comparing the addresses of two cases' errors tells apart distinct
  // sentinels, not copies.
  struct Case {
    const Error& err;
    const char* text;
  } cases[] = {
      {vr::InvalidToken(), "invalid token"},
      {vr::ExpiredToken(), "expired token"},
      {vr::ErrAlreadyLocked(), "Already locked by someother process"},
      {vr::ErrRateLimitExceeded(), "Rate limit exceeded"},
      {vr::ErrStopRetry(), ""},
      {user::ErrAuthFailure(), "Email and password not matching"},
      {user::ErrTaken(), "Email is already taken"},
      {cloud::ErrRuleUpdate(), "Rule update failed"},
      {cloud::vazure::internal::ErrInvalidResourceID(), "invalid resource ID"},
      {cloud::vazure::internal::ErrMissingTag(), "missing tag"},
      {cloud::vazure::internal::PriceNotFoundErr(),
       "no rows found while retrieving spot and od price"},
      {schedules::internal::ErrNoResources(), "No resources matching filter criteria"},
      {schedules::BusySnapshoting(), "busy snapshoting"},
      {schedules::InstanceBusy(), "Instance Busy"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.err) << c.text;
    EXPECT_EQ(c.err.message(), c.text);
    EXPECT_EQ(c.err, c.err);
    // A fresh Error with the same text must compare unequal, since sentinels compare by identity,
    // not by message.
    EXPECT_FALSE(c.err == Error::New(c.text)) << c.text;  // same text, other error
    // Every sentinel must differ from every other one: 14 cases give 14 × 13 = 182 ordered pairs.
    for (const Case& other : cases) {
      if (&other.err != &c.err) {
        EXPECT_FALSE(c.err == other.err) << c.text << " / " << other.text;
      }
    }
  }
  // Every call gives the one value.
  EXPECT_EQ(vr::ErrStopRetry(), vr::ErrStopRetry());
  // ErrStopRetry has empty text, yet it must differ from a default Error, and the loop above
  // already expects it to test true.
  EXPECT_FALSE(vr::ErrStopRetry() == Error());
}

TEST(MetricsTest, Catalogue) {
  std::vector<metrics::FamilyDescription> families = metrics::internal::Catalogue();
  // 18 is the row count in metrics.cc; adding a row means changing this test and the SetUp test
  // below.
  ASSERT_EQ(families.size(), 18u);
  for (const auto& f : families) {
    EXPECT_EQ(f.full_name.rfind("vr_", 0), 0u) << f.full_name;
  }
  const auto& first = families.front();
  EXPECT_EQ(first.variable, "asWarmup");
  EXPECT_EQ(first.full_name, "vr_as_warmup_total");
  EXPECT_EQ(first.help, "Total number of warmup");
  EXPECT_THAT(first.label_names, ElementsAre("id"));
  EXPECT_EQ(families[2].full_name, "vr_as_error_total");
  EXPECT_THAT(families[2].label_names, ElementsAre("id", "action"));
  // Index 5 is billdataIngestionTime, a gauge with no label names. Index 15 below is dbSize.
  EXPECT_EQ(families[5].kind, metrics::Kind::kGauge);
  EXPECT_THAT(families[5].label_names, IsEmpty());
  EXPECT_EQ(families[15].full_name, "vr_db_size_bytes");
  EXPECT_THAT(families[15].label_names, ElementsAre("name"));
  EXPECT_EQ(families.back().full_name, "vr_errors_total");
  EXPECT_EQ(families.back().kind, metrics::Kind::kCounter);
}

TEST(CronTest, ParsersAndNameTables) {
  EXPECT_EQ(cron::StandardParser().options, 190u);
  EXPECT_EQ(cron::StandardParser().optionals, 0);
  EXPECT_EQ(cron::DefaultParser().options, 255u);
  EXPECT_EQ(cron::DefaultParser().optionals, 1);
  // DefaultParser's mask must hold both the kDow and the kDowOptional bits.
  EXPECT_EQ(cron::DefaultParser().options & (cron::kDow | cron::kDowOptional),
            cron::kDow | cron::kDowOptional);

  const cron::Bounds& months = cron::Months();
  EXPECT_EQ(months.min, 1u);
  EXPECT_EQ(months.max, 12u);
  EXPECT_EQ(months.names.size(), 12u);
  EXPECT_EQ(months.names.at("jan"), 1u);
  EXPECT_EQ(months.names.at("dec"), 12u);
  // Name lookup is lower-case only, so "Dec" is absent.
  EXPECT_EQ(months.names.count("Dec"), 0u);

  const cron::Bounds& dow = cron::Dow();
  EXPECT_EQ(dow.min, 0u);
  EXPECT_EQ(dow.max, 6u);
  EXPECT_EQ(dow.names.size(), 7u);
  EXPECT_EQ(dow.names.at("sun"), 0u);
  EXPECT_EQ(dow.names.at("sat"), 6u);
}

// Catalogue creates the families on demand, so the size check holds whether or not SetUp made them
// first.
TEST(SetUpTest, RunsTheConfigurationPassOnce) {
  int passes = 0;
  product::SetUp([&] { ++passes; });
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(metrics::internal::Catalogue().size(), 18u);
}

}  // namespace
}  // namespace thrum::product
