/*
 * Checks that ParseRFC3339 accepts valid timestamps, that FormatRFC3339 writes them back in one
 * canonical form, and that bad input gives the expected error text.
 */
#include "client/internal/rfc3339.h"

#include <gtest/gtest.h>

namespace thrum::internal {
namespace {

TEST(RFC3339Test, ParseAndFormat) {
  // A zero offset comes back as Z, whether written +00:00, -00:00 or Z. Trailing zeros of the
  // fraction are dropped, so .120 becomes .12 and .000 vanishes. A nonzero offset stays as
  // written.
  const std::pair<std::string, std::string> cases[] = {
      {"2021-05-01T10:00:00.120+00:00", "2021-05-01T10:00:00.12Z"},
      {"2021-05-01T12:00:00+02:00", "2021-05-01T12:00:00+02:00"},
      {"2021-05-01T12:00:00-00:00", "2021-05-01T12:00:00Z"},
      {"2021-05-01T12:00:00.000Z", "2021-05-01T12:00:00Z"},
      {"2021-05-01T12:00:00.000000001-09:30", "2021-05-01T12:00:00.000000001-09:30"},
      {"2021-05-01T12:00:00.5+23:59", "2021-05-01T12:00:00.5+23:59"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00+01:00", "0000-01-01T00:00:00+01:00"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
  };
  for (const auto& [in, want] : cases) {
    auto t = ParseRFC3339(in);
    // ASSERT rather than EXPECT, so a failed parse stops before its unset value is formatted.
    ASSERT_FALSE(t.err) << in << ": " << t.err.message();
    EXPECT_EQ(FormatRFC3339(t.value), want) << in;
  }
  // The default Time is the first instant of year 1 in UTC, in both directions.
  EXPECT_EQ(ParseRFC3339("0001-01-01T00:00:00Z").value, Time());
  EXPECT_EQ(FormatRFC3339(Time()), "0001-01-01T00:00:00Z");
}

TEST(RFC3339Test, Errors) {
  // Any break in the layout gives the one form reason. Only well-formed parts that are out of
  // range are named, as with 2023 and 1900, which have no February 29.
  const std::pair<std::string, std::string> cases[] = {
      {"", "not in RFC 3339 form"},
      {"2021-05-01t10:00:00Z", "not in RFC 3339 form"},
      {"2021-05-01 10:00:00Z", "not in RFC 3339 form"},
      {"2021-05-01T10:00Z", "not in RFC 3339 form"},
      {"2021-05-01T10:00:00", "not in RFC 3339 form"},
      {"2021-05-01T10:00:00z", "not in RFC 3339 form"},
      {"2021-05-01T10:00:00.Z", "not in RFC 3339 form"},
      {"2021-05-01T10:00:00.1234567891Z", "not in RFC 3339 form"},
      {"2021-05-01T10:00:00+0200", "not in RFC 3339 form"},
      {"2021-05-01T10:00:00Z ", "not in RFC 3339 form"},
      {"21-05-01T10:00:00Z", "not in RFC 3339 form"},
      {"2021-13-01T00:00:00Z", "month out of range"},
      {"2021-00-01T00:00:00Z", "month out of range"},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2021-04-31T00:00:00Z", "day out of range"},
      {"2021-05-01T24:00:00Z", "hour out of range"},
      {"2021-05-01T10:60:00Z", "minute out of range"},
      {"2021-05-01T10:00:60Z", "second out of range"},
      {"2021-05-01T10:00:00+24:00", "time zone offset out of range"},
      {"2021-05-01T10:00:00-01:60", "time zone offset out of range"},
  };
  for (const auto& [in, reason] : cases) {
    // The full message is checked: the input quoted after parsing time, a colon, then the reason.
    EXPECT_EQ(ParseRFC3339(in).err.message(), "parsing time \"" + in + "\": " + reason);
  }
}

}  // namespace
}  // namespace thrum::internal
