// Settings and name tables of the product's schedule-expression parser.
//
// Only the settings live here; the parser that uses them belongs to the programs
// that schedule work. The values are made once and never changed.
#ifndef THRUM_PRODUCT_CRON_H_
#define THRUM_PRODUCT_CRON_H_

#include <cstdint>
#include <map>
#include <string>

namespace thrum::product::cron {

// Which fields and features a schedule expression has: one bit each.
using ParseOption = std::uint32_t;
inline constexpr ParseOption kSecond = 1 << 0;       // seconds field
inline constexpr ParseOption kMinute = 1 << 1;       // minutes field
inline constexpr ParseOption kHour = 1 << 2;         // hours field
inline constexpr ParseOption kDom = 1 << 3;          // day-of-month field
inline constexpr ParseOption kMonth = 1 << 4;        // month field
inline constexpr ParseOption kDow = 1 << 5;          // day-of-week field
inline constexpr ParseOption kDowOptional = 1 << 6;  // the day-of-week field may be left out
inline constexpr ParseOption kDescriptor = 1 << 7;   // descriptors such as "@monthly"

struct Parser {
  ParseOption options = 0;
  int optionals = 0;  // the number of optional fields
};

// The inclusive range of a field and its names (lower case only).
struct Bounds {
  unsigned min = 0;
  unsigned max = 0;
  std::map<std::string, unsigned> names;
};

// Minutes, hours, day of month, month and day of week, all required, plus
// descriptors (options 190, no optionals).
const Parser& StandardParser();
// Seconds to day of week plus descriptors, the day of week optional (options 255,
// one optional).
const Parser& DefaultParser();
// Months 1 to 12, "jan" to "dec".
const Bounds& Months();
// Days of the week 0 to 6, "sun" to "sat".
const Bounds& Dow();

// Makes the two parsers and the two tables, in that order.
void SetUp();

}  // namespace thrum::product::cron

#endif  // THRUM_PRODUCT_CRON_H_
