// What would keep the agent from seeing what it needs: files it cannot read, a
// process table that hides processes.
//
// Every warning names the thing and the remedy. The checks run as the user that
// runs thrum-check; the agent's service runs as its own user, so the man page
// advises running thrum-check as that user.
#ifndef THRUM_CHECK_BLIND_SPOTS_H_
#define THRUM_CHECK_BLIND_SPOTS_H_

#include <string>
#include <vector>

#include "base/settings/registry.h"
#include "check/check.h"

namespace thrum::check {

// Configuration files that were found but could not be read for lack of
// permission, `<proc_root>/meminfo` and `<proc_root>/stat` when they cannot be
// read, and the process table (HOST_PROC or /proc) when it cannot be listed or
// hides processes (processwatcher::FindBlindSpots: hidepid, another PID
// namespace).
std::vector<std::string> FindUnreadable(const settings::Registry& registry, const Options& options);

// A warning when the listing of the process table failed for lack of permission
// for some processes.
void AddProcessWarnings(const Conditions& conditions, std::vector<std::string>* warnings);

}  // namespace thrum::check

#endif  // THRUM_CHECK_BLIND_SPOTS_H_
