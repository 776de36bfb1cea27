// The service lookup of `thrum start`, made the same way: the same client
// settings, the same one GET, the same error texts.
#ifndef THRUM_CHECK_LOOKUP_H_
#define THRUM_CHECK_LOOKUP_H_

#include <string>
#include <vector>

#include "base/net/url.h"
#include "check/check.h"

namespace thrum::check {

// Looks up the service definitions of `host_name` below `url` for `account_id`.
// A failure or an empty answer adds the agent's texts to *problems: the lookup's
// error, then "could not find rule for hostname <host_name>".
LookupReport Lookup(net::URL url, const std::string& account_id, const std::string& host_name,
                    std::vector<std::string>* problems);

}  // namespace thrum::check

#endif  // THRUM_CHECK_LOOKUP_H_
