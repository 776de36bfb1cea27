/*
 * Chooses the proxy, if any, for a request from the HTTPS_PROXY, HTTP_PROXY and NO_PROXY variables
 * in either case. ProxyFor picks the variable by scheme, goes direct for loopback hosts and for
 * hosts that NO_PROXY excludes, and otherwise validates the value with ProxyUrl. NO_PROXY is
 * lower-cased and split at commas; a malformed entry is skipped rather than failing the request.
 */
#include "base/http/proxy_env.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/net/url.h"
#include "base/strings/strings.h"

namespace thrum::http {
namespace {

// An IPv4 or IPv6 address in network byte order.
struct IpAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  int bits() const { return family == AF_INET ? 32 : 128; }
};

std::optional<IpAddress> ParseIp(std::string_view text) {
  std::string s(text);
  IpAddress ip;
  // inet_pton needs a NUL-terminated string, hence the copy.
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

// True when the first `prefix` bits of a and b agree.
bool SamePrefix(const IpAddress& a, const IpAddress& b, int prefix) {
  // Whole bytes compare with memcmp, then the remaining bits under a mask: prefix 20 compares two
  // bytes whole and the third under 0xf0.
  if (a.family != b.family || prefix < 0 || prefix > a.bits()) return false;
  int whole = prefix / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) return false;
  int rest = prefix % 8;
  if (rest == 0) return true;
  unsigned mask = 0xffu << (8 - rest) & 0xffu;
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

std::string_view StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The first non-empty of two environment variables.
std::string EnvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so an empty HTTPS_PROXY falls through to https_proxy.
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// One NO_PROXY entry split into host part and optional port; false when the
// entry is malformed and must be ignored.
bool SplitEntry(std::string_view entry, std::string_view* host, int* port) {
  *port = 0;
  std::string_view port_text;
  // The entry must be non-empty, as Excluded ensures. Brackets mean IPv6 with an optional port
  // after them; exactly one colon means host:port; more colons mean a bare IPv6 address.
  // "[::1]:8080" gives "::1" and port 8080.
  if (entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    *host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    size_t colon = entry.find(':');
    *host = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
  } else {
    *host = entry;  // a name, an IPv4 address, or a bare IPv6 address
  }
  if (!port_text.empty()) {
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), *port);
    // "host:" with an empty port leaves port 0, meaning any port, while "host:abc" or "host:0"
    // drops the entry.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || *port <= 0) {
      return false;
    }
  }
  return !host->empty();
}

// Whether the host part of one NO_PROXY entry covers the request's host.
bool HostMatches(std::string_view pattern, std::string_view host,
                 const std::optional<IpAddress>& host_ip) {
  size_t slash = pattern.find('/');
  if (slash != std::string_view::npos) {
    std::optional<IpAddress> net = ParseIp(pattern.substr(0, slash));
    int prefix = -1;
    std::string_view bits = pattern.substr(slash + 1);
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    if (!net || !host_ip || ec != std::errc() || end != bits.data() + bits.size()) return false;
    return SamePrefix(*net, *host_ip, prefix);
  }
  if (std::optional<IpAddress> ip = ParseIp(pattern)) {
    return host_ip && SamePrefix(*ip, *host_ip, ip->bits());
  }
  // "*.example.com" and ".example.com" match only longer hosts ending in ".example.com". A bare
  // "example.com" matches itself and its subdomains, but not "badexample.com", because a dot must
  // come before the suffix.
  if (pattern.starts_with("*.")) pattern.remove_prefix(1);
  if (pattern.starts_with(".")) return host.size() > pattern.size() && host.ends_with(pattern);
  return host == pattern || (host.size() > pattern.size() && host.ends_with(pattern) &&
                             host[host.size() - pattern.size() - 1] == '.');
}

bool Excluded(std::string_view no_proxy, std::string_view host, int port) {
  // Lower-casing the list here and the host in ProxyFor makes matching ignore case. An entry port
  // of 0 means any port.
  std::string list = strings::AsciiLower(no_proxy);
  std::optional<IpAddress> host_ip = ParseIp(host);
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = strings::TrimSpace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string_view pattern;
    int entry_port = 0;
    if (!SplitEntry(entry, &pattern, &entry_port)) continue;
    if (entry_port != 0 && entry_port != port) continue;
    if (HostMatches(pattern, host, host_ip)) return true;
  }
  return false;
}

// Checks a proxy value and gives the URL to hand to libcurl.
Result<std::string> ProxyUrl(const std::string& value) {
  const bool schemeless = value.find("://") == std::string::npos;
  constexpr std::string_view kDefaultScheme = "http://";
  std::string url = schemeless ? std::string(kDefaultScheme) + value : value;
  auto fail = [&](const std::string& why) {
    // The value as given, its password masked like the URL it stands for.
    const std::string shown =
        net::RedactPasswords(url).substr(schemeless ? kDefaultScheme.size() : 0);
    return Result<std::string>{"", Error::New("invalid proxy address \"" + shown + "\": " + why)};
  };
  std::string scheme = strings::AsciiLower(url.substr(0, url.find("://")));
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
    return fail("unsupported scheme \"" + scheme + "\"");
  }
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return fail("out of memory");
  // The parse only validates the URL: the string returned is the URL as built, not libcurl's form
  // of it.
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return {url, Error()};
}

}  // namespace

ProxySettings ProxySettingsFromEnvironment() {
  return {EnvAny("HTTPS_PROXY", "https_proxy"), EnvAny("HTTP_PROXY", "http_proxy"),
          EnvAny("NO_PROXY", "no_proxy")};
}

bool IsLoopbackHost(std::string_view host) {
  host = StripBrackets(host);
  // localhost in any case, any 127.x.x.x and ::1 count as loopback; "[::1]" matches once its
  // brackets are removed.
  if (strings::AsciiLower(host) == "localhost") return true;
  std::optional<IpAddress> ip = ParseIp(host);
  if (!ip) return false;
  if (ip->family == AF_INET) return ip->bytes[0] == 127;
  static const IpAddress kIpv6Loopback = *ParseIp("::1");
  return SamePrefix(*ip, kIpv6Loopback, 128);
}

Result<std::string> ProxyFor(const ProxySettings& settings, std::string_view scheme,
                             std::string_view host, int port) {
  // Schemes other than http and https get no proxy, and neither does an unset variable.
  const std::string& value = scheme == "https"  ? settings.https_proxy
                             : scheme == "http" ? settings.http_proxy
                                                : std::string();
  if (value.empty() || IsLoopbackHost(host)) return {"", Error()};
  if (Excluded(settings.no_proxy, strings::AsciiLower(StripBrackets(host)), port))
    return {"", Error()};
  return ProxyUrl(value);
}

}  // namespace thrum::http
