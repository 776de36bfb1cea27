// Small helpers around the operating system shared by the settings module.
#ifndef THRUM_BASE_SETTINGS_SYSTEM_LINUX_H_
#define THRUM_BASE_SETTINGS_SYSTEM_LINUX_H_

#include <string>

#include "base/error.h"

namespace thrum::settings {

// The system's text for an errno value with its first letter in lower case, as
// messages quote it after "<operation> <path>: " ("no such file or directory").
std::string SystemReason(int errnum);

// Reads the whole file at `path`. Errors: "open <path>: <reason>",
// "read <path>: <reason>", and "read <path>: file too large" past `max_bytes`, so a
// device such as /dev/zero given as a file cannot exhaust memory.
Result<std::string> ReadWholeFile(const std::string& path, size_t max_bytes);

// The current working directory, or "getcwd: <reason>".
Result<std::string> WorkingDirectory();

}  // namespace thrum::settings

#endif  // THRUM_BASE_SETTINGS_SYSTEM_LINUX_H_
