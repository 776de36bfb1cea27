#include "base/random/random_linux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>

namespace thrum::random {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(UniformPartTest, MapsTheBitsOntoTheSpanWithoutReachingItsEnd) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const struct {
    nanoseconds span;
    std::uint64_t bits;
    nanoseconds want;
  } cases[] = {
      {seconds(30), 0, nanoseconds(0)},
      {seconds(30), std::uint64_t{1} << 63, seconds(15)},
      {seconds(30), std::uint64_t{1} << 62, nanoseconds(7'500'000'000)},
      // The largest bits stay below the span: the wait is never the whole span.
      {seconds(30), kMax, seconds(30) - nanoseconds(1)},
      {nanoseconds(1), kMax, nanoseconds(0)},
      // A span beyond 32 bits of nanoseconds does not overflow.
      {std::chrono::hours(24 * 365), kMax, std::chrono::hours(24 * 365) - nanoseconds(1)},
      {nanoseconds(0), kMax, nanoseconds(0)},
      {nanoseconds(-5), kMax, nanoseconds(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UniformPart(c.span, c.bits), c.want) << c.span.count() << " " << c.bits;
  }
}

// Each call draws anew: equal draws would put agents started together in step.
TEST(KernelBitsTest, EachCallDrawsAnew) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 8; ++i) {
    const Result<std::uint64_t> bits = KernelBits();
    ASSERT_FALSE(bits.err) << bits.err.message();
    seen.insert(bits.value);
  }
  EXPECT_EQ(seen.size(), 8u);
  for (int i = 0; i < 100; ++i) {
    const nanoseconds part = RandomPart(seconds(30));
    EXPECT_GE(part, nanoseconds(0));
    EXPECT_LT(part, seconds(30));
  }
}

}  // namespace
}  // namespace thrum::random
