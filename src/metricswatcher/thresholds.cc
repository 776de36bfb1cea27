#include "metricswatcher/thresholds.h"

#include <re2/re2.h>

#include <charconv>
#include <string>
#include <system_error>

#include "base/strings/strings.h"

namespace thrum::metricswatcher {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error NumberError(std::string_view text, std::string_view reason) {
  return Error::New("parsing " + strings::Quote(text) + ": " + std::string(reason));
}

// Where the number's syntax has been checked, the parts the range check needs.
struct NumberShape {
  std::string_view int_digits;
  std::string_view frac_digits;
  long long exponent = 0;  // Saturated far beyond any double's range.
};

// Checks [+-]? (d+ (. d*)? | . d+) ([eE] [+-]? d+)? over the whole text.
bool CheckNumberSyntax(std::string_view s, NumberShape* shape) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  shape->int_digits = s.substr(start, i - start);
  if (i < s.size() && s[i] == '.') {
    start = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    shape->frac_digits = s.substr(start, i - start);
  }
  if (shape->int_digits.empty() && shape->frac_digits.empty()) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (shape->exponent < 1'000'000'000) shape->exponent = shape->exponent * 10 + (s[i] - '0');
    }
    if (negative) shape->exponent = -shape->exponent;
  }
  return i == s.size();
}

// True when a number that the conversion found out of range is too large (as
// opposed to too small): its decimal magnitude is then positive.
bool Overflows(const NumberShape& shape) {
  long long magnitude = shape.exponent;
  const size_t first = shape.int_digits.find_first_not_of('0');
  if (first != std::string_view::npos) {
    magnitude += static_cast<long long>(shape.int_digits.size() - first);
  } else {
    const size_t lead = shape.frac_digits.find_first_not_of('0');
    magnitude -= static_cast<long long>(lead == std::string_view::npos ? 0 : lead);
  }
  return magnitude > 0;
}

const RE2& SizePattern() {
  static const RE2* const kPattern = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2(R"(^(\d+(\.\d+)*) ?([kKmMgGtTpP])?[iI]?[bB]?$)", options);
  }();
  return *kPattern;
}

double Multiplier(char unit) {
  switch (unit) {
    case 'k':
    case 'K':
      return 1e3;
    case 'm':
    case 'M':
      return 1e6;
    case 'g':
    case 'G':
      return 1e9;
    case 't':
    case 'T':
      return 1e12;
    case 'p':
    case 'P':
      return 1e15;
    default:
      return 1;
  }
}

}  // namespace

Result<double> ParseNumber(std::string_view text) {
  NumberShape shape;
  if (!CheckNumberSyntax(text, &shape)) return {0, NumberError(text, "invalid syntax")};
  // from_chars takes no leading plus sign; the syntax check has vetted the rest.
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (Overflows(shape)) return {0, NumberError(text, "value out of range")};
    return {text.front() == '-' ? -0.0 : 0.0, {}};
  }
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return {0, NumberError(text, "invalid syntax")};
  }
  return {value, {}};
}

Result<std::int64_t> ParseSize(std::string_view text) {
  re2::StringPiece number, unit;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), SizePattern(), &number, nullptr,
                      &unit)) {
    return {0, Error::New("invalid size: '" + std::string(text) + "'")};
  }
  Result<double> parsed = ParseNumber(std::string_view(number.data(), number.size()));
  if (parsed.err) return {0, parsed.err};
  const double bytes = Multiplier(unit.empty() ? '\0' : unit[0]) * parsed.value;
  // 2^63 is the first double beyond the signed 64-bit range.
  if (!(bytes < 9223372036854775808.0)) {
    return {0, Error::New("size out of range: '" + std::string(text) + "'")};
  }
  return {static_cast<std::int64_t>(bytes), {}};
}

}  // namespace thrum::metricswatcher
