/*
 * Hand-written parser and formatter for RFC 3339 date-times. Small cursor helpers advance an index
 * and leave it in place on failure. ParseRFC3339 chains them in order, stopping at the first
 * mismatch, and checks ranges only after the syntax has passed, so a form error always wins over a
 * range error. FormatRFC3339 writes the fields back in their own offset.
 */
#include "client/internal/rfc3339.h"

#include <cstdio>
#include <cstdlib>

#include "base/strings/strings.h"

namespace thrum::internal {
namespace {

// Reads n decimal digits at s[*i]; -1 when they are not all there.
int Digits(std::string_view s, size_t* i, size_t n) {
  // The bounds are checked before anything is read, and *i moves only when all n digits are
  // present.
  if (*i + n > s.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[*i + k];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  *i += n;
  return v;
}

bool Expect(std::string_view s, size_t* i, char c) {
  if (*i >= s.size() || s[*i] != c) return false;
  ++*i;
  return true;
}

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule: 2000 is a leap year, 1900 is not.
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // month must be 1 to 12 for the table index; RangeReason checks the month before calling this.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads the fraction after "." (one to nine digits) as nanoseconds; -1 if bad.
int Fraction(std::string_view s, size_t* i) {
  size_t start = *i;
  int nanos = 0;
  // The loop stops after nine digits, so a tenth digit is left over and later fails the offset or
  // the end-of-text check.
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9' && *i - start < 9) {
    nanos = nanos * 10 + (s[*i] - '0');
    ++*i;
  }
  size_t n = *i - start;
  if (n == 0) return -1;
  // The digits are scaled up to nanoseconds: ".120" reads n=3 and 120, which becomes 120000000.
  for (size_t k = n; k < 9; ++k) nanos *= 10;
  return nanos;
}

// Reads "Z" or "+hh:mm"/"-hh:mm" into minutes east of UTC; false if bad.
bool Offset(std::string_view s, size_t* i, int* minutes, std::string* reason) {
  if (Expect(s, i, 'Z')) return true;
  if (*i >= s.size() || (s[*i] != '+' && s[*i] != '-')) return false;
  int sign = s[*i] == '-' ? -1 : 1;
  ++*i;
  int hh = Digits(s, i, 2);
  if (hh < 0 || !Expect(s, i, ':')) return false;
  int mm = Digits(s, i, 2);
  if (mm < 0) return false;
  // An out-of-range offset still parses and only records its reason. A later syntax failure
  // replaces that reason, and it takes precedence over the field range checks.
  if (hh > 23 || mm > 59) *reason = "time zone offset out of range";
  *minutes = sign * (hh * 60 + mm);
  return true;
}

// The reason a well-formed time is out of range, or "".
std::string RangeReason(const Time& t) {
  if (t.month < 1 || t.month > 12) return "month out of range";
  if (t.day < 1 || t.day > DaysIn(t.year, t.month)) return "day out of range";
  if (t.hour > 23) return "hour out of range";
  if (t.minute > 59) return "minute out of range";
  if (t.second > 59) return "second out of range";
  return "";
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  Result<Time> r;
  Time& t = r.value;
  size_t i = 0;
  std::string reason;
  // Short-circuiting stops at the first bad piece and leaves later fields at their defaults, which
  // the error path then discards.
  bool ok = (t.year = Digits(s, &i, 4)) >= 0 && Expect(s, &i, '-') &&
            (t.month = Digits(s, &i, 2)) >= 0 && Expect(s, &i, '-') &&
            (t.day = Digits(s, &i, 2)) >= 0 && Expect(s, &i, 'T') &&
            (t.hour = Digits(s, &i, 2)) >= 0 && Expect(s, &i, ':') &&
            (t.minute = Digits(s, &i, 2)) >= 0 && Expect(s, &i, ':') &&
            (t.second = Digits(s, &i, 2)) >= 0;
  if (ok && Expect(s, &i, '.')) ok = (t.nanosecond = Fraction(s, &i)) >= 0;
  // i == s.size() rejects any trailing text.
  ok = ok && Offset(s, &i, &t.offset_minutes, &reason) && i == s.size();
  if (!ok) reason = "not in RFC 3339 form";
  if (reason.empty()) reason = RangeReason(t);
  if (!reason.empty()) {
    return {{}, Error::New("parsing time " + strings::Quote(s) + ": " + reason)};
  }
  return r;
}

std::string FormatRFC3339(const Time& t) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanosecond);
    std::string frac(buf);
    // Trailing zeros are trimmed: 120000000 prints as ".120000000" and becomes ".12". Since
    // nanosecond is non-zero, at least one digit remains.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += frac;
  }
  // A zero offset, including a parsed "-00:00", is written as Z.
  if (t.offset_minutes == 0) return out + "Z";
  int m = std::abs(t.offset_minutes);
  // For example, -330 gives m=330 and the text "-05:30".
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
  return out + buf;
}

}  // namespace thrum::internal
