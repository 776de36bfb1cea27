// Date-times in the RFC 3339 form, with their offsets kept.
//
// Time holds the date and time of day as written, in its own offset, so that a
// value read from the API is written back as the same instant in the same
// offset. Written by hand: the standard library of g++ 12 has no parser for this
// form with offsets, and the output rules below are the API's.
//
// Thread-safety: plain values and functions without state.
#ifndef THRUM_CLIENT_INTERNAL_RFC3339_H_
#define THRUM_CLIENT_INTERNAL_RFC3339_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace thrum::internal {

// A date and time of day in the offset `offset_minutes` east of UTC. The default
// value is the zero time, 0001-01-01T00:00:00Z.
struct Time {
  int year = 1;  // 0 to 9999
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset_minutes = 0;

  bool operator==(const Time&) const = default;
};

// Parses "YYYY-MM-DDThh:mm:ss[.f]Z" or "...+hh:mm" / "...-hh:mm": an upper-case
// "T", seconds required, a fraction of one to nine digits, the date and time
// checked for range (leap years included; no leap second). Errors read
// `parsing time "<text>": <reason>`.
Result<Time> ParseRFC3339(std::string_view text);

// The time as RFC 3339 with nanosecond precision: the fraction only when it is
// not zero and without trailing zeros; "Z" for a zero offset, else +hh:mm/-hh:mm.
std::string FormatRFC3339(const Time& t);

}  // namespace thrum::internal

#endif  // THRUM_CLIENT_INTERNAL_RFC3339_H_
