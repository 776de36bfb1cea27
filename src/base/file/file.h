// Files as the agent reads and writes them: the system's text for an errno value,
// whole-file reads with a bound that a FIFO or device cannot stall, and writes
// that go on after partial writes.
// Written by hand because the exact error texts are part of the program's output.
#ifndef THRUM_BASE_FILE_FILE_H_
#define THRUM_BASE_FILE_FILE_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace thrum::file {

// The system's text for an errno value with its first letter in lower case, as
// messages quote it after "<operation> <path>: " ("no such file or directory");
// "unknown error <n>" for a number the system does not know.
std::string ErrnoText(int err);

// Writes all of `data` to descriptor `fd` with as few write() calls as the kernel
// allows, going on after EINTR and partial writes. False when a write fails.
bool WriteAll(int fd, std::string_view data);

// Whether a write of up to 4 KiB to `fd` returns at once: a pipe or socket with
// room, or a file.
bool Writable(int fd);

// Writes all of `data` to `fd` in pieces of at most 4 KiB, each once poll() finds
// room for it, waiting at most `bound` in all: for a write that must end, such as
// a fatal exit's to a standard error nobody reads. False when the bound passed or
// a write failed.
bool WriteAllWithin(int fd, std::string_view data, std::chrono::milliseconds bound);

// Reads whole files into one buffer that is reused from read to read.
//
// Made for the process scan, which reads two small files of every process every
// cycle: no allocation happens once the buffer has grown to the usual file
// size. The buffer doubles while a file does not fit, so a command line of
// megabytes is read in a logarithmic number of steps; a buffer grown beyond
// kKeptBytes is given back at the next read. A file longer than the buffer's
// limit (64 MiB by default, far beyond the kernel's bound on a command line)
// fails with EFBIG rather than being read for ever.
//
// A file costs one open, one read and one close when it fits the buffer: a read
// shorter than asked is taken as the end, as it is for a regular file and for
// the /proc files, which the kernel makes whole on the first read.
//
// Files are opened without blocking, so a FIFO or a device put where a file is
// expected cannot stall the reader. Their kind is asked (fstat) only where it
// changes what is done: when the first read gives nothing or EAGAIN, and before
// the buffer grows past its first fill. Then a directory fails as a read with
// EISDIR and anything else that is not a regular file as an open with
// kNotRegularFile. (A FIFO that already holds less than a buffer's worth is read
// like a file.)
// Thread-safety: one thread at a time.
class FileBuffer {
 public:
  static constexpr size_t kInitialBytes = 4096;
  static constexpr size_t kKeptBytes = 256 * 1024;
  static constexpr size_t kDefaultLimitBytes = 64 * 1024 * 1024;
  // The error number of a path that is neither a regular file nor a directory.
  static constexpr int kNotRegularFile = -1;

  // A failed read: which step failed and its errno value (or kNotRegularFile).
  struct Failure {
    enum Step { kOpen, kRead } step;
    int err;
    // "open <path>: <reason>" or "read <path>: <reason>".
    std::string Text(std::string_view path) const;
  };

  explicit FileBuffer(size_t limit_bytes = kDefaultLimitBytes) : limit_(limit_bytes) {}
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  // Reads the whole file at `path`, relative to the directory dir_fd (or
  // absolute; AT_FDCWD for the working directory). On success content() holds it
  // until the next Read(); on failure content() is empty. A file beyond the limit
  // is reported as EFBIG, running out of memory as ENOMEM.
  std::optional<Failure> Read(int dir_fd, const char* path);

  std::string_view content() const { return {data_.get(), size_}; }
  size_t capacity() const { return capacity_; }

 private:
  // Makes room for at least one more byte, keeping the content.
  void Grow();
  std::optional<Failure> ReadOpen(int fd);

  const size_t limit_;
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// Reads the whole file at `path`. Errors: "open <path>: <reason>",
// "read <path>: <reason>", and "read <path>: file too large" past `max_bytes`, so a
// device such as /dev/zero given as a file cannot exhaust memory.
Result<std::string> ReadFile(const std::string& path, size_t max_bytes);

}  // namespace thrum::file

#endif  // THRUM_BASE_FILE_FILE_H_
