// Choosing a proxy for a request from the environment.
//
// The transport decides itself which proxy a request takes and hands libcurl the
// answer, so that libcurl's own reading of the environment (lower-case http_proxy
// only, no loopback bypass) never applies.
//
// Rules:
//  - https URLs use HTTPS_PROXY, http URLs use HTTP_PROXY; each name is also read
//    in lower case. The upper-case name is looked at first, and an empty value
//    counts as unset, so "HTTPS_PROXY=" falls back to https_proxy.
//  - A proxy value without a scheme means http://. Allowed schemes: http, https,
//    socks5, socks5h.
//  - The local host is never reached through a proxy: "localhost" and the loopback
//    addresses (127.0.0.0/8, ::1).
//  - NO_PROXY (or no_proxy) lists exclusions separated by commas, blanks around an
//    entry ignored, letters compared without regard to case:
//      "*"              every host;
//      "10.0.0.0/8"     an address range (IPv4 or IPv6, CIDR notation);
//      "10.1.2.3"       one address ("[::1]" or "::1" for IPv6);
//      "example.com"    that host and every host below it ("a.example.com");
//      ".example.com"   only the hosts below it; "*.example.com" is the same;
//    any entry may end in ":port", and then matches only that port.
//
// Thread-safety: the functions are pure apart from reading the environment.
#ifndef THRUM_BASE_HTTP_PROXY_ENV_H_
#define THRUM_BASE_HTTP_PROXY_ENV_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace thrum::http {

// The three proxy settings, as found in the environment.
struct ProxySettings {
  std::string https_proxy;
  std::string http_proxy;
  std::string no_proxy;
};

// Reads the settings from the process environment by the rules above.
ProxySettings ProxySettingsFromEnvironment();

// The proxy URL for a request with this scheme ("http" or "https", lower case),
// host (a name, an IPv4 address, or an IPv6 address with or without brackets) and
// port. An empty value means "connect directly". A proxy value that cannot be used
// gives an error whose text names the value with any password masked, e.g.
// `invalid proxy address "ftp://u:xxxxx@p:21": unsupported scheme "ftp"`.
Result<std::string> ProxyFor(const ProxySettings& settings, std::string_view scheme,
                             std::string_view host, int port);

// True for "localhost" and for loopback addresses (127.0.0.0/8, ::1).
bool IsLoopbackHost(std::string_view host);

}  // namespace thrum::http

#endif  // THRUM_BASE_HTTP_PROXY_ENV_H_
