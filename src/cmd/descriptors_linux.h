// The standard descriptors of the process.
//
// A supervisor or init script may start the agent with standard input, output or
// error closed. The first file or socket the agent opened would then take that
// number, and log lines meant for standard error would go into it (into an API
// connection, say). EnsureStandardDescriptors() runs first thing, before anything
// else opens a descriptor, and puts /dev/null on each of 0, 1 and 2 that is closed.
#ifndef THRUM_CMD_DESCRIPTORS_LINUX_H_
#define THRUM_CMD_DESCRIPTORS_LINUX_H_

#include "base/error.h"

namespace thrum::cmd {

// Opens /dev/null on each of descriptors 0 (for reading), 1 and 2 (for writing)
// that is not open; open ones are left as they are. The error, when /dev/null
// cannot be opened, is "cannot open /dev/null for descriptor N: <reason>".
Error EnsureStandardDescriptors();

}  // namespace thrum::cmd

#endif  // THRUM_CMD_DESCRIPTORS_LINUX_H_
