#include "base/settings/system_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace thrum::settings {

std::string SystemReason(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in `buf`.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Result<std::string> ReadWholeFile(const std::string& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", Error::New("open " + path + ": " + SystemReason(errno))};
  std::string data;
  char buf[65536];
  Error err;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = Error::New("read " + path + ": " + SystemReason(errno));
      break;
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > max_bytes) {
      err = Error::New("read " + path + ": file too large");
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err) return {"", err};
  return {std::move(data), Error()};
}

Result<std::string> WorkingDirectory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() >= (1u << 20)) {
      return {"", Error::New("getcwd: " + SystemReason(errno))};
    }
    buf.resize(buf.size() * 2);
  }
  return {std::string(buf.data()), Error()};
}

}  // namespace thrum::settings
