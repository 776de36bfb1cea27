/*
 * Implements FileBuffer's whole-file read. Read opens the file, gives back a buffer grown beyond
 * kKeptBytes, then loops read() into the buffer. Grow doubles the buffer whenever it is full. The
 * loop ends at end of file, on an error, or once more than limit_ bytes have arrived; on failure
 * size_ is reset so content() is empty.
 */
#include "processwatcher/file_buffer_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace thrum::processwatcher {

void FileBuffer::Grow() {
  const size_t capacity = capacity_ == 0 ? kInitialBytes : capacity_ * 2;
  // The new bytes stay uninitialized: only the first size_ are copied, and read overwrites the
  // rest.
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

std::optional<FileBuffer::Failure> FileBuffer::Read(int dir_fd, const char* path) {
  size_ = 0;
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{Failure::kOpen, errno};
  std::optional<Failure> failure;
  try {
    if (capacity_ > kKeptBytes) {
      data_.reset();
      capacity_ = 0;
    }
    for (;;) {
      if (size_ > limit_) {
        failure = Failure{Failure::kRead, EFBIG};
        break;
      }
      if (size_ == capacity_) Grow();
      // Never ask for more than one byte past the limit.
      const size_t want = std::min(capacity_ - size_, limit_ + 1 - size_);
      const ssize_t n = ::read(fd, data_.get() + size_, want);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = Failure{Failure::kRead, errno};
        break;
      }
      size_ += static_cast<size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    failure = Failure{Failure::kRead, ENOMEM};
  }
  ::close(fd);
  if (failure) size_ = 0;
  return failure;
}

}  // namespace thrum::processwatcher
