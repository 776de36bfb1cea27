// Reads whole files into one buffer that is reused from read to read.
//
// Made for the process scan, which reads two small files of every process every
// cycle: no allocation happens once the buffer has grown to the usual file
// size. The buffer doubles while a file does not fit, so a command line of
// megabytes is read in a logarithmic number of steps; a buffer grown beyond
// kKeptBytes is given back at the next read. A file longer than the buffer's
// limit (64 MiB by default, far beyond the kernel's bound on a command line)
// fails with EFBIG rather than being read for ever, say from a HOST_PROC tree
// whose cmdline is a device.
// Thread-safety: one thread at a time.
#ifndef THRUM_PROCESSWATCHER_FILE_BUFFER_LINUX_H_
#define THRUM_PROCESSWATCHER_FILE_BUFFER_LINUX_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace thrum::processwatcher {

class FileBuffer {
 public:
  static constexpr size_t kInitialBytes = 4096;
  static constexpr size_t kKeptBytes = 256 * 1024;
  static constexpr size_t kDefaultLimitBytes = 64 * 1024 * 1024;

  // A failed read: which step failed and its errno value.
  struct Failure {
    enum Step { kOpen, kRead } step;
    int err;
  };

  explicit FileBuffer(size_t limit_bytes = kDefaultLimitBytes) : limit_(limit_bytes) {}
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  // Reads the whole file at `path`, relative to the directory dir_fd (or
  // absolute). On success content() holds it until the next Read(); on failure
  // content() is empty. A file beyond the limit is reported as EFBIG, running
  // out of memory as ENOMEM.
  std::optional<Failure> Read(int dir_fd, const char* path);

  std::string_view content() const { return {data_.get(), size_}; }
  size_t capacity() const { return capacity_; }

 private:
  // Makes room for at least one more byte, keeping the content.
  void Grow();

  const size_t limit_;
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace thrum::processwatcher

#endif  // THRUM_PROCESSWATCHER_FILE_BUFFER_LINUX_H_
