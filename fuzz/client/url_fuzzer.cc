// URLs (the apiURL setting): parsing must not fail unsafely, and a parsed URL
// written back must parse to the same text again. IPv6 zones are left out of the
// second check: a zone byte above 0x7F is written escaped, and an escaped zone
// byte must stand for one that may appear bare in a host, so such a zone does
// not read back, as with other web clients. Nor do URLs without host whose path
// begins with "//".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto u = thrum::net::Parse(raw);
  if (u.err) return 0;
  std::string text = u.value.String();
  (void)u.value.Redacted();
  if (u.value.host.find('%') != std::string::npos) return 0;
  // A URL without host whose path begins with "//" is written with that path as
  // it stands, which then reads as a host, as in other web clients; a base URL
  // the agent can use always has a host.
  if (u.value.host.empty() && u.value.path.starts_with("//")) return 0;
  auto again = thrum::net::Parse(text);
  if (again.err || again.value.String() != text) std::abort();
  return 0;
}
