#include "base/net/escape.h"

#include "base/strings/strings.h"

namespace thrum::net {
namespace {

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The reserved bytes of RFC 3986 section 2.2 that some components allow bare.
bool ReservedAllowed(unsigned char c, Component component) {
  switch (component) {
    case Component::kPath:
      // The path is handled as a whole, so only "?" would change its meaning.
      return c != '?';
    case Component::kUserPassword:
      // ":" separates user and password, so it is escaped as well.
      return c != '@' && c != '/' && c != '?' && c != ':';
    case Component::kQueryComponent:
      return false;
    case Component::kFragment:
      return true;
    case Component::kHost:
    case Component::kZone:
      return false;
  }
  return false;
}

Error EscapeError(std::string_view s) {
  return Error::New("invalid URL escape " + strings::Quote(s));
}

Error HostError(std::string_view s) {
  return Error::New("invalid character " + strings::Quote(s) + " in host name");
}

// Checks the escape at s[i] ("%" and two more bytes).
Error CheckEscape(std::string_view s, size_t i, Component component) {
  if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
    return EscapeError(s.substr(i, 3));
  }
  unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
  // In a host, escapes may only stand for non-ASCII bytes, except "%25", which
  // introduces the zone of an IPv6 literal.
  if (component == Component::kHost && v < 0x80 && s.substr(i, 3) != "%25") {
    return EscapeError(s.substr(i, 3));
  }
  // A zone may escape only what could be written bare in a host (or a blank).
  if (component == Component::kZone && s.substr(i, 3) != "%25" && v != ' ' &&
      ShouldEscape(v, Component::kHost)) {
    return EscapeError(s.substr(i, 3));
  }
  return Error();
}

}  // namespace

bool ShouldEscape(unsigned char c, Component component) {
  if (IsUnreserved(c)) return false;
  if (component == Component::kHost || component == Component::kZone) {
    // Sub-delimiters, ":" for the port, brackets for IP literals, and the few
    // bytes that the parser rejects anyway when escaped.
    if (IsSubDelim(c) || c == ':' || c == '[' || c == ']' || c == '<' || c == '>' || c == '"') {
      return false;
    }
  }
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      return !ReservedAllowed(c, component);
    default:
      break;
  }
  // The other sub-delimiters but "'".
  if (component == Component::kFragment) return c != '!' && c != '(' && c != ')' && c != '*';
  return true;
}

std::string Escape(std::string_view s, Component component) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == ' ' && component == Component::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, component)) {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view s, Component component) {
  bool host = component == Component::kHost || component == Component::kZone;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      if (Error err = CheckEscape(s, i, component)) return {{}, err};
      i += 2;
    } else if (host && c < 0x80 && ShouldEscape(c, component)) {
      return {{}, HostError(s.substr(i, 1))};
    }
  }
  Result<std::string> r;
  r.value.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      r.value.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && component == Component::kQueryComponent) {
      r.value.push_back(' ');
    } else {
      r.value.push_back(c);
    }
  }
  return r;
}

}  // namespace thrum::net
