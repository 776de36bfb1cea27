// The service lookup of `thrum start`, made the same way: the same client
// settings, the same one GET, the same error texts.
#ifndef THRUM_CHECK_LOOKUP_H_
#define THRUM_CHECK_LOOKUP_H_

#include <string>
#include <vector>

#include "base/net/url.h"
#include "check/check.h"
#include "start/plan.h"

namespace thrum::check {

// Looks up the service definitions of the settings' host name below `url` for
// their account. A failure or an empty answer adds the agent's texts to
// *problems: the lookup's error, then "could not find rule for hostname <host>".
LookupReport Lookup(net::URL url, const start::Settings& settings,
                    std::vector<std::string>* problems);

}  // namespace thrum::check

#endif  // THRUM_CHECK_LOOKUP_H_
