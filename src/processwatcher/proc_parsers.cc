#include "processwatcher/proc_parsers.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace thrum::processwatcher {
namespace {

constexpr size_t kKernelNameBytes = 15;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the line starting at `line` if its key is "Name".
std::optional<std::string_view> NameValue(std::string_view line) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view key = line.substr(0, tab);
  while (!key.empty() && key.back() == ':') key.remove_suffix(1);
  if (key != "Name") return std::nullopt;
  std::string_view value = line.substr(tab + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// The last element of a slash-separated path: trailing slashes removed, then
// the part after the last slash; "." for an empty path, "/" for slashes only.
std::string_view BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<int> ParsePid(std::string_view entry) {
  // from_chars takes a minus sign but no plus sign.
  std::string_view digits = entry;
  size_t first_digit = 0;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  } else if (!digits.empty() && digits.front() == '-') {
    first_digit = 1;
  }
  if (digits.size() <= first_digit || !IsDigit(digits[first_digit])) return std::nullopt;
  std::int32_t pid = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

std::string_view StatusName(std::string_view status) {
  std::string_view name;
  // Only a line that starts with "Name" can hold the key. 'N' is rare in a
  // status file, so jumping between its occurrences is far cheaper than
  // splitting every line.
  for (size_t pos = status.find('N'); pos != std::string_view::npos;
       pos = status.find('N', pos + 1)) {
    if ((pos > 0 && status[pos - 1] != '\n') || status.substr(pos, 4) != "Name") continue;
    const size_t end = status.find('\n', pos);
    const std::string_view line =
        status.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (const auto value = NameValue(line)) name = *value;
  }
  return name;
}

bool StatusDead(std::string_view status) {
  // The kernel escapes a newline in the name, so a line that starts with the
  // key is the state's own.
  constexpr std::string_view kKey = "\nState:";
  const size_t at = status.find(kKey);
  if (at == std::string_view::npos) return false;
  std::string_view value = status.substr(at + kKey.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return !value.empty() && (value.front() == 'Z' || value.front() == 'X');
}

std::string_view FullName(std::string_view name, std::string_view cmdline) {
  if (name.size() < kKernelNameBytes || cmdline.empty()) return name;
  if (cmdline.back() == '\0') cmdline.remove_suffix(1);
  const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
  const std::string_view base = BaseName(first);
  return base.starts_with(name) ? base : first;
}

void AppendCommandLine(std::string_view cmdline, std::string* out) {
  bool first = true;
  while (!cmdline.empty()) {
    const char* nul = static_cast<const char*>(std::memchr(cmdline.data(), '\0', cmdline.size()));
    const size_t len = nul ? static_cast<size_t>(nul - cmdline.data()) : cmdline.size();
    if (len > 0) {
      if (!first) out->push_back(' ');
      out->append(cmdline.data(), len);
      first = false;
    }
    cmdline.remove_prefix(nul ? len + 1 : len);
  }
}

}  // namespace thrum::processwatcher
