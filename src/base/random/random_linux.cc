#include "base/random/random_linux.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace thrum::random {

Result<std::uint64_t> KernelBits() {
  std::uint64_t bits = 0;
  // GRND_INSECURE (Linux 5.6) gives bits even before the pool is ready, which
  // is enough for spreading work; older kernels refuse the flag, and then the
  // pool's bits are taken only if they are ready.
  for (const unsigned flags : {GRND_INSECURE, GRND_NONBLOCK}) {
    ssize_t n;
    do {
      n = ::getrandom(&bits, sizeof bits, flags);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof bits)) return {bits, {}};
    if (n >= 0) return {0, Error::New("getrandom: short read")};
    if (errno != EINVAL) break;
  }
  return {0, Error::New(std::string("getrandom: ") + std::strerror(errno))};
}

std::chrono::nanoseconds UniformPart(std::chrono::nanoseconds span, std::uint64_t bits) {
  if (span.count() <= 0) return std::chrono::nanoseconds(0);
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(bits) * static_cast<std::uint64_t>(span.count());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(scaled >> 64));
}

std::chrono::nanoseconds RandomPart(std::chrono::nanoseconds span) {
  const Result<std::uint64_t> bits = KernelBits();
  if (bits.err) return std::chrono::nanoseconds(0);
  return UniformPart(span, bits.value);
}

}  // namespace thrum::random
