// Percent-escaping of URL components.
//
// Each component of a URL (host, user info, path, query component, fragment) has
// its own set of bytes that may stand unescaped. Escape() writes every other byte
// as "%" and two upper-case hexadecimal digits; Unescape() reverses that and checks
// the escapes, with the error texts that the URL parser reports:
//   invalid URL escape "%zz"
//   invalid character " " in host name
//
// Written by hand: the escaping rules and error texts must match what callers and
// the API expect byte for byte, and no Debian C++ library reproduces them.
#ifndef THRUM_BASE_NET_ESCAPE_H_
#define THRUM_BASE_NET_ESCAPE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace thrum::net {

// The character classes of RFC 3986, section 2.
constexpr bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// unreserved: ALPHA / DIGIT / "-" / "." / "_" / "~"
constexpr bool IsUnreserved(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// sub-delims: "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "="
constexpr bool IsSubDelim(unsigned char c) {
  return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// The URL component an escape applies to.
enum class Component {
  kPath,            // the whole path: only "?" among the reserved bytes is escaped
  kHost,            // host and port, an IP literal in brackets included
  kZone,            // the zone of an IPv6 literal after "%25"
  kUserPassword,    // user name or password
  kQueryComponent,  // a key or value of a query string: "+" stands for a blank
  kFragment,        // after "#"
};

// True when byte c must be percent-escaped in the component.
bool ShouldEscape(unsigned char c, Component component);

// Escapes every byte that ShouldEscape() names; in kQueryComponent a blank
// becomes "+".
std::string Escape(std::string_view s, Component component);

// Decodes %XX escapes ("+" becomes a blank in kQueryComponent). Fails on an escape
// that is not "%" and two hexadecimal digits, on an escaped ASCII byte other than
// "%25" in the host, and on a byte that may not appear in a host.
Result<std::string> Unescape(std::string_view s, Component component);

// Query-component escaping: letters, digits and "-", "_", ".", "~" stay; a blank
// becomes "+"; every other byte becomes "%XX" (upper case).
inline std::string QueryEscape(std::string_view s) { return Escape(s, Component::kQueryComponent); }
inline Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Component::kQueryComponent);
}

}  // namespace thrum::net

#endif  // THRUM_BASE_NET_ESCAPE_H_
