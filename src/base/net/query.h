// Query strings: parsing into a multi-map and encoding it back.
//
// Thread-safety: plain values and functions without state.
#ifndef THRUM_BASE_NET_QUERY_H_
#define THRUM_BASE_NET_QUERY_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace thrum::net {

// Keys in ascending byte order, each with its values in the order they came.
using Values = std::map<std::string, std::vector<std::string>>;

// Parses a query string (without "?"). Pairs are separated by "&" or ";"; empty
// pairs are skipped; a pair without "=" has an empty value; keys and values are
// decoded by QueryUnescape() ("+" is a blank). A pair whose key or value holds a
// malformed "%" escape is dropped; the first such error is stored in
// *first_error when that is given. Never fails as a whole.
Values ParseQuery(std::string_view query, Error* first_error = nullptr);

// Encodes values as "key=value" pairs joined by "&": keys in ascending byte order,
// the values of a key in their order, both escaped by QueryEscape(). A key with no
// values writes nothing.
std::string EncodeQuery(const Values& values);

}  // namespace thrum::net

#endif  // THRUM_BASE_NET_QUERY_H_
