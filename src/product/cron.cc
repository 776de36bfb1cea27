/*
 * Builds the schedule parser settings and month and weekday name tables as function-local statics,
 * each made once on the first call to its accessor. SetUp() calls all four so they exist before
 * first use.
 */
#include "product/cron.h"

namespace thrum::product::cron {

const Parser& StandardParser() {
  // The second value, 0, means no field is optional.
  static const Parser parser{kMinute | kHour | kDom | kMonth | kDow | kDescriptor, 0};
  return parser;
}

const Parser& DefaultParser() {
  // One optional field, the day of week that kDowOptional allows to be left out.
  static const Parser parser{
      kSecond | kMinute | kHour | kDom | kMonth | kDow | kDowOptional | kDescriptor, 1};
  return parser;
}

const Bounds& Months() {
  // Months run from 1 to 12, so "jan" is 1, not 0.
  static const Bounds bounds{1,
                             12,
                             {{"jan", 1},
                              {"feb", 2},
                              {"mar", 3},
                              {"apr", 4},
                              {"may", 5},
                              {"jun", 6},
                              {"jul", 7},
                              {"aug", 8},
                              {"sep", 9},
                              {"oct", 10},
                              {"nov", 11},
                              {"dec", 12}}};
  return bounds;
}

const Bounds& Dow() {
  // Sunday is 0.
  static const Bounds bounds{
      0, 6, {{"sun", 0}, {"mon", 1}, {"tue", 2}, {"wed", 3}, {"thu", 4}, {"fri", 5}, {"sat", 6}}};
  return bounds;
}

void SetUp() {
  StandardParser();
  DefaultParser();
  Months();
  Dow();
}

}  // namespace thrum::product::cron
