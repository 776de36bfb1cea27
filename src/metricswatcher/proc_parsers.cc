/*
 * Turns the text of the kernel memory and CPU statistics files into readings. Meminfo parsing
 * walks lines, keeps five keys in bytes and derives used memory. Stat parsing fills ten counters
 * from one whitespace-separated line. CpuBetween turns two counter sets into percentages of the
 * elapsed ticks.
 */
#include "metricswatcher/proc_parsers.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "base/strings/strings.h"

namespace thrum::metricswatcher {
namespace {

// An unsigned decimal 64-bit number filling the whole text, or nothing.
std::optional<std::uint64_t> ParseUint(std::string_view s) {
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects empty text, values above 2^64-1 and any trailing character, so "12 " gives nothing.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Calls f on each line of content; a final line without newline counts, and one
// carriage return before the newline is dropped.
template <typename F>
void ForEachLine(std::string_view content, F f) {
  while (!content.empty()) {
    const size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    // A last line without a newline is handled once, then the loop stops; after a final newline,
    // content is empty instead.
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
}

}  // namespace

Memory ParseMeminfo(std::string_view content) {
  std::uint64_t total = 0, free = 0, available = 0, buffers = 0, cached = 0;
  bool has_available = false;
  ForEachLine(content, [&](std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    std::uint64_t* slot = nullptr;
    if (key == "MemTotal") {
      slot = &total;
    } else if (key == "MemFree") {
      slot = &free;
    } else if (key == "MemAvailable") {
      slot = &available;
      // Set as soon as the key is seen, whether or not its value parses.
      has_available = true;
    } else if (key == "Buffers") {
      slot = &buffers;
    } else if (key == "Cached") {
      slot = &cached;
    } else {
      return;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == 'k' || value.back() == 'B')) value.remove_suffix(1);
    // An unreadable value leaves the slot as it was; a repeated key that parses overwrites it.
    if (const auto kib = ParseUint(strings::TrimSpace(value))) *slot = *kib * 1024;
  });
  Memory m;
  m.total = total;
  // Example without MemAvailable: total 2048000, free 512000, buffers 128000 and cached 256000 KiB
  // give used 1152000 KiB.
  m.used = has_available ? total - available : total - free - buffers - cached;
  m.cached = cached;
  m.free = free;
  return m;
}

std::uint64_t CpuCounters::total() const {
  // The sum of all ten minus guest and guest_nice.
  return user + nice + system + idle + iowait + irq + softirq + steal;
}

Result<CpuCounters> ParseStatLine(std::string_view line, std::string_view path) {
  static constexpr std::array<const char*, 10> kNames = {
      "user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal", "guest", "guest_nice"};
  CpuCounters c;
  const std::array<std::uint64_t*, 10> slots = {&c.user,   &c.nice,      &c.system,  &c.idle,
                                                &c.iowait, &c.irq,       &c.softirq, &c.steal,
                                                &c.guest,  &c.guest_nice};
  int field = -1;  // The label comes first and is not looked at.
  // Stops after ten counters or at the end of the line, so extra fields are never read and missing
  // ones stay 0.
  while (field < static_cast<int>(slots.size())) {
    while (!line.empty() && strings::IsAsciiSpace(line.front())) line.remove_prefix(1);
    if (line.empty()) break;
    size_t end = 0;
    while (end < line.size() && !strings::IsAsciiSpace(line[end])) ++end;
    if (field >= 0) {
      const auto v = ParseUint(line.substr(0, end));
      if (!v) {
        return {{},
                Error::New("failed to scan " + std::string(kNames[field]) + " from " +
                           std::string(path))};
      }
      *slots[field] = *v;
    }
    ++field;
    line.remove_prefix(end);
  }
  return {c, {}};
}

CPU CpuBetween(const CpuCounters& first, const CpuCounters& second) {
  // The subtraction is unsigned and happens before the conversion; a zero difference makes each
  // share 0/0, which is NaN.
  const auto total = static_cast<double>(second.total() - first.total());
  CPU cpu;
  // Example: totals 1000 then 1100 and user 100 then 130 give 30/100*100 = 30.
  cpu.user = static_cast<double>(second.user - first.user) / total * 100;
  cpu.system = static_cast<double>(second.system - first.system) / total * 100;
  cpu.idle = static_cast<double>(second.idle - first.idle) / total * 100;
  return cpu;
}

}  // namespace thrum::metricswatcher
