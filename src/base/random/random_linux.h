// Random numbers from the kernel, for spreading over time the work of agents
// that start together.
//
// The bits come from getrandom(2), per process and per call, so two agents
// started in the same second draw different numbers; nothing is seeded by the
// time. Written by hand: the standard library's random_device may read a device
// file (absent in some sandboxes) and gives 32 bits a call, and no library
// offers the one call needed here.
#ifndef THRUM_BASE_RANDOM_RANDOM_LINUX_H_
#define THRUM_BASE_RANDOM_RANDOM_LINUX_H_

#include <chrono>
#include <cstdint>

#include "base/error.h"

namespace thrum::random {

// 64 random bits from the kernel. Never blocks: on a kernel that gives no bits
// before its pool is ready, an early call fails with "getrandom: <reason>".
Result<std::uint64_t> KernelBits();

// The part of `span` that `bits` picks: floor(bits * span / 2^64), which is
// uniform over [0, span) when the bits are (to within a nanosecond). Zero for an
// empty or negative span.
std::chrono::nanoseconds UniformPart(std::chrono::nanoseconds span, std::uint64_t bits);

// A random part of `span`, uniform over [0, span), from KernelBits(); zero when
// the kernel gives no bits, which leaves a wait as it was.
std::chrono::nanoseconds RandomPart(std::chrono::nanoseconds span);

}  // namespace thrum::random

#endif  // THRUM_BASE_RANDOM_RANDOM_LINUX_H_
