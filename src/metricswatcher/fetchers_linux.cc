#include "metricswatcher/fetchers_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace thrum::metricswatcher {
namespace {

// The system's description of an errno value, starting in lower case.
std::string Reason(int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Reads the file at path to its end. Keeps the whole content, or with
// first_line_only only the bytes up to and including the first newline; the
// rest is still read, so a failure anywhere is reported.
Error ReadProcFile(const std::string& path, bool first_line_only, std::string* out) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::New("open " + path + ": " + Reason(errno));
  char chunk[4096];
  bool line_done = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error::New("scan error for " + path + ": read " + path + ": " + Reason(err));
    }
    std::string_view got(chunk, static_cast<size_t>(n));
    if (first_line_only) {
      if (line_done) continue;
      const size_t nl = got.find('\n');
      if (nl != std::string_view::npos) {
        got = got.substr(0, nl + 1);
        line_done = true;
      }
    }
    out->append(got);
  }
  ::close(fd);
  return {};
}

void SleepOneSecond() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

}  // namespace

CrossPlatformMemoryFetcher::CrossPlatformMemoryFetcher(std::string proc_root)
    : path_(std::move(proc_root) + "/meminfo") {}

Result<Memory> CrossPlatformMemoryFetcher::Fetch() {
  std::string content;
  if (Error err = ReadProcFile(path_, false, &content)) return {{}, err};
  return {ParseMeminfo(content), {}};
}

CrossPlatformCPUFetcher::CrossPlatformCPUFetcher(std::string proc_root, Pause pause)
    : path_(std::move(proc_root) + "/stat"),
      pause_(pause ? std::move(pause) : Pause(SleepOneSecond)) {}

Result<CpuCounters> CrossPlatformCPUFetcher::Snapshot() const {
  std::string line;
  if (Error err = ReadProcFile(path_, true, &line)) return {{}, err};
  if (line.empty()) return {{}, Error::New("failed to scan " + path_)};
  if (line.back() == '\n') line.pop_back();
  return ParseStatLine(line, path_);
}

Result<CPU> CrossPlatformCPUFetcher::Fetch() {
  const Result<CpuCounters> first = Snapshot();
  if (first.err) return {{}, first.err};
  pause_();
  const Result<CpuCounters> second = Snapshot();
  if (second.err) return {{}, second.err};
  return {CpuBetween(first.value, second.value), {}};
}

}  // namespace thrum::metricswatcher
