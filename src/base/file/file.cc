#include "base/file/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace thrum::file {

std::string ErrnoText(int err) {
  const char* text = strerrordesc_np(err);  // not translated, unlike strerror
  if (text == nullptr) return "unknown error " + std::to_string(err);
  std::string out = text;
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] + 32);
  return out;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// The most a piece is: what a pipe with any room takes without blocking.
constexpr size_t kPiece = 4096;

// Waits at most `timeout` for room to write to `fd`.
bool WaitWritable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLOUT, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  return n == 1 && (p.revents & POLLOUT) != 0;
}

}  // namespace

bool Writable(int fd) { return WaitWritable(fd, std::chrono::milliseconds(0)); }

bool WriteAllWithin(int fd, std::string_view data, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  while (!data.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0 || !WaitWritable(fd, left)) return false;
    if (!WriteAll(fd, data.substr(0, kPiece))) return false;
    data.remove_prefix(std::min(data.size(), kPiece));
  }
  return true;
}

std::string FileBuffer::Failure::Text(std::string_view path) const {
  std::string out = step == kOpen ? "open " : "read ";
  out.append(path).append(": ");
  out.append(err == kNotRegularFile ? "not a regular file" : ErrnoText(err));
  return out;
}

void FileBuffer::Grow() {
  const size_t capacity = capacity_ == 0 ? kInitialBytes : capacity_ * 2;
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

std::optional<FileBuffer::Failure> FileBuffer::Read(int dir_fd, const char* path) {
  size_ = 0;
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Failure{Failure::kOpen, errno};
  std::optional<Failure> failure = ReadOpen(fd);
  ::close(fd);
  if (failure) size_ = 0;
  return failure;
}

namespace {

// Whether fd is a regular file, asked only where its kind changes what is done.
// A directory fails as read() reports it, anything else as an open.
std::optional<FileBuffer::Failure> NotRegular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return FileBuffer::Failure{FileBuffer::Failure::kOpen, errno};
  if (S_ISDIR(st.st_mode)) return FileBuffer::Failure{FileBuffer::Failure::kRead, EISDIR};
  if (!S_ISREG(st.st_mode)) {
    return FileBuffer::Failure{FileBuffer::Failure::kOpen, FileBuffer::kNotRegularFile};
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileBuffer::Failure> FileBuffer::ReadOpen(int fd) {
  try {
    if (capacity_ > kKeptBytes) {
      data_.reset();
      capacity_ = 0;
    }
    bool regular = false;  // known to be a regular file
    for (;;) {
      if (size_ > limit_) return Failure{Failure::kRead, EFBIG};
      if (size_ == capacity_) {
        // A device that never ends (/dev/zero) is stopped here, not at the limit.
        if (size_ > 0 && !regular) {
          if (auto failure = NotRegular(fd)) return failure;
          regular = true;
        }
        Grow();
      }
      // Never ask for more than one byte past the limit.
      const size_t want = std::min(capacity_ - size_, limit_ + 1 - size_);
      const ssize_t n = ::read(fd, data_.get() + size_, want);
      if (n < 0 && errno == EINTR) continue;
      // Nothing at all, or nothing yet, is what a FIFO or a device gives.
      if ((n == 0 && size_ == 0) || (n < 0 && errno == EAGAIN)) {
        const int err = errno;
        if (auto failure = NotRegular(fd)) return failure;
        if (n < 0) return Failure{Failure::kRead, err};
        return std::nullopt;
      }
      if (n < 0) return Failure{Failure::kRead, errno};
      size_ += static_cast<size_t>(n);
      // A read shorter than asked ends a regular file and the /proc files, which
      // are made whole on the first read: no further read is needed to find the end.
      if (static_cast<size_t>(n) < want) return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    return Failure{Failure::kRead, ENOMEM};
  }
}

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  FileBuffer buffer(max_bytes);
  if (const auto failure = buffer.Read(AT_FDCWD, path.c_str())) {
    return {"", Error::New(failure->Text(path))};
  }
  return {std::string(buffer.content()), Error()};
}

}  // namespace thrum::file
