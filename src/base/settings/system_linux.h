// Small helpers around the operating system shared by the settings module.
#ifndef THRUM_BASE_SETTINGS_SYSTEM_LINUX_H_
#define THRUM_BASE_SETTINGS_SYSTEM_LINUX_H_

#include <string>

#include "base/error.h"

namespace thrum::settings {

// The current working directory, or "getcwd: <reason>".
Result<std::string> WorkingDirectory();

}  // namespace thrum::settings

#endif  // THRUM_BASE_SETTINGS_SYSTEM_LINUX_H_
