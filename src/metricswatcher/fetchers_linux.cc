/*
 * Reads the memory and CPU statistics files under a proc root into a fresh buffer on each call and
 * hands the text to the parsers. The CPU fetch parses the first line of the stat file before and
 * after the pause and turns the difference into percentages.
 */
#include "metricswatcher/fetchers_linux.h"

#include <fcntl.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "base/file/file.h"

namespace thrum::metricswatcher {
namespace {

// Reads the file at `path` whole; the message of a failed read names the scan.
Error ReadProcFile(const std::string& path, file::FileBuffer* buffer) {
  const auto failure = buffer->Read(AT_FDCWD, path.c_str());
  if (!failure) return {};
  // Open failures keep the plain text; later read failures get the scan prefix.
  if (failure->step == file::FileBuffer::Failure::kOpen) return Error::New(failure->Text(path));
  return Error::New("scan error for " + path + ": " + failure->Text(path));
}

void SleepOneSecond() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

}  // namespace

CrossPlatformMemoryFetcher::CrossPlatformMemoryFetcher(std::string proc_root)
    : path_(std::move(proc_root) + "/meminfo") {}

Result<Memory> CrossPlatformMemoryFetcher::Fetch() {
  file::FileBuffer buffer;
  if (Error err = ReadProcFile(path_, &buffer)) return {{}, err};
  return {ParseMeminfo(buffer.content()), {}};
}

CrossPlatformCPUFetcher::CrossPlatformCPUFetcher(std::string proc_root, Pause pause)
    : path_(std::move(proc_root) + "/stat"),
      pause_(pause ? std::move(pause) : Pause(SleepOneSecond)) {}

Result<CpuCounters> CrossPlatformCPUFetcher::Snapshot() const {
  file::FileBuffer buffer;
  if (Error err = ReadProcFile(path_, &buffer)) return {{}, err};
  std::string_view line = buffer.content();
  if (line.empty()) return {{}, Error::New("failed to scan " + path_)};
  // Keeps the whole text when there is no newline.
  line = line.substr(0, line.find('\n'));
  return ParseStatLine(line, path_);
}

Result<CPU> CrossPlatformCPUFetcher::Fetch() {
  const Result<CpuCounters> first = Snapshot();
  // Returning before the pause makes a missing file fail at once.
  if (first.err) return {{}, first.err};
  pause_();
  const Result<CpuCounters> second = Snapshot();
  if (second.err) return {{}, second.err};
  return {CpuBetween(first.value, second.value), {}};
}

}  // namespace thrum::metricswatcher
