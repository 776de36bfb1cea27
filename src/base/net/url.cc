#include "base/net/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/net/escape.h"
#include "base/strings/strings.h"

namespace thrum::net {
namespace {

// What a password is written as where it must not show.
constexpr char kMask[] = "xxxxx";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool HasCtlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (IsControl(c)) return true;
  }
  return false;
}

// Ends the authority of a URL that parses.
bool EndsAuthority(char c) {
  return std::string_view("/?#\\\"'` <>").find(c) != std::string_view::npos ||
         IsControl(static_cast<unsigned char>(c));
}

// Where a URL in free text ends at the latest: at the next "://", at a double
// quote that is not escaped (error texts quote URLs), at a control character, or
// at the end of the text.
size_t LooseEnd(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && !IsControl(static_cast<unsigned char>(text[end])) &&
         !(text[end] == '"' && text[end - 1] != '\\') && text.compare(end, 3, "://") != 0) {
    ++end;
  }
  return end;
}

// The span of a password: [begin, end), `end` at its "@".
struct Password {
  size_t begin = 0;
  size_t end = 0;
};

// The password of the URL whose authority begins at `start` (just after
// "://"), if it has one. The user information runs from `start` to the last "@"
// of the authority, and the password from its first ":" to that "@". A password
// with a raw "/", "?", "#", blank or backslash ends the authority early, and the
// text no longer parses; it is still a password. So when the authority holds no
// "@", the user information runs to the last "@" before the URL's loose end, if
// the name before its ":" is a plain one. This masks too much rather than too
// little: "https://h:8/@x" reads as user "h" with password "8/".
std::optional<Password> FindPassword(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && !EndsAuthority(text[end])) ++end;
  std::string_view info = text.substr(start, end - start);
  size_t at = info.rfind('@');
  if (at == std::string_view::npos) {
    info = text.substr(start, LooseEnd(text, start) - start);
    at = info.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    for (const char c : info.substr(0, info.find(':'))) {
      if (EndsAuthority(c) || c == '@') return std::nullopt;
    }
  }
  const size_t colon = info.find(':');
  if (colon == std::string_view::npos || colon > at) return std::nullopt;
  return Password{start + colon + 1, start + at};
}

// Splits a leading "scheme:" off. A text that does not start like a scheme has
// none; a ":" in first place is an error.
Error SplitScheme(std::string_view raw, std::string* scheme, std::string_view* rest) {
  *rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return Error();
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      scheme->assign(raw.substr(0, i));
      for (char& ch : *scheme) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      *rest = raw.substr(i + 1);
      return Error();
    }
    return Error();
  }
  return Error();
}

// True for "" or ":" followed by decimal digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Error InvalidPort(std::string_view port) {
  return Error::New("invalid port " + strings::Quote(port) + " after host");
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal, possibly with a zone after "%25" (RFC 6874), then a port.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return {{}, Error::New("missing ']' in host")};
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) return {{}, InvalidPort(port)};
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Component::kHost);
      if (h1.err) return h1;
      auto h2 = Unescape(host.substr(zone, close - zone), Component::kZone);
      if (h2.err) return h2;
      auto h3 = Unescape(host.substr(close), Component::kHost);
      if (h3.err) return h3;
      return {h1.value + h2.value + h3.value, Error()};
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) return {{}, InvalidPort(port)};
  }
  return Unescape(host, Component::kHost);
}

// userinfo: *( unreserved / pct-encoded / sub-delims / ":" ), with "@" allowed too.
bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '%' && c != '@') return false;
  }
  return true;
}

Error ParseAuthority(std::string_view authority, URL* url) {
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (host.err) return host.err;
  url->host = std::move(host.value);
  if (at == std::string_view::npos) return Error();
  std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return Error::New("net/url: invalid userinfo");
  UserInfo user;
  size_t colon = info.find(':');
  auto name = Unescape(info.substr(0, colon), Component::kUserPassword);
  if (name.err) return name.err;
  user.username = std::move(name.value);
  if (colon != std::string_view::npos) {
    auto password = Unescape(info.substr(colon + 1), Component::kUserPassword);
    if (password.err) return password.err;
    user.password = std::move(password.value);
    user.password_set = true;
  }
  url->user = std::move(user);
  return Error();
}

// Decodes `encoded` into *value; *raw keeps the encoded form only when escaping
// *value again would not give it back (path and fragment alike).
Error SetDecoded(std::string_view encoded, Component component, std::string* value,
                 std::string* raw) {
  auto decoded = Unescape(encoded, component);
  if (decoded.err) return decoded.err;
  *value = std::move(decoded.value);
  *raw = Escape(*value, component) == encoded ? "" : std::string(encoded);
  return Error();
}

Error SetPath(std::string_view p, URL* url) {
  return SetDecoded(p, Component::kPath, &url->path, &url->raw_path);
}

Error SetFragment(std::string_view f, URL* url) {
  return SetDecoded(f, Component::kFragment, &url->fragment, &url->raw_fragment);
}

// Parses everything before "#".
Error ParseReference(std::string_view raw, URL* url) {
  if (HasCtlByte(raw)) return Error::New("net/url: invalid control character in URL");
  if (raw == "*") {
    url->path = "*";
    return Error();
  }
  std::string_view rest;
  if (Error err = SplitScheme(raw, &url->scheme, &rest)) return err;
  size_t q = rest.find('?');
  if (q != std::string_view::npos && q + 1 == rest.size()) {
    url->force_query = true;
    rest.remove_suffix(1);
  } else if (q != std::string_view::npos) {
    url->raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  bool rooted = !rest.empty() && rest[0] == '/';
  if (!rooted) {
    if (!url->scheme.empty()) {
      // "mailto:x" and the like: a rootless path is opaque.
      url->opaque.assign(rest);
      return Error();
    }
    // "cache:foo/bar" would otherwise be read as a path; RFC 3986 section 4.2.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error::New("first path segment in URL cannot contain colon");
    }
  }
  bool authority = rest.starts_with("//") && (!url->scheme.empty() || !rest.starts_with("///"));
  if (authority) {
    std::string_view auth = rest.substr(2);
    size_t slash = auth.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : auth.substr(slash);
    if (Error err = ParseAuthority(auth.substr(0, slash), url)) return err;
  } else if (!url->scheme.empty() && rooted) {
    url->omit_host = true;
  }
  return SetPath(rest, url);
}

// The failure of Parse(raw) at its part `quoted`. A text that holds a password
// is shown whole and masked, and so is any piece of it the reason quotes: the
// password's own characters are often what broke the parse ("u:Pw#rd@h" reads as
// host "u:Pw" with an invalid port).
Error WrapParseError(std::string_view raw, std::string_view quoted, const Error& err) {
  const std::string masked = RedactPasswords(raw);
  if (masked == raw) return Error::New("parse " + strings::Quote(quoted) + ": " + err.message());
  std::string reason = err.message();
  const size_t open = reason.find('"');
  const size_t close = reason.rfind('"');
  if (open != close) reason.replace(open + 1, close - open - 1, kMask);
  return Error::New("parse " + strings::Quote(masked) + ": " + reason);
}

// True when s holds only bytes that may stand in an encoded component (escapes
// included), so that it can be written out as it is.
bool ValidEncoded(std::string_view s, Component component) {
  for (unsigned char c : s) {
    if (IsSubDelim(c) || c == ':' || c == '@' || c == '[' || c == ']' || c == '%') continue;
    if (ShouldEscape(c, component)) return false;
  }
  return true;
}

// True when raw (if any) is a valid encoding of decoded, to be written as it is.
bool RawMatches(const std::string& raw, const std::string& decoded, Component component) {
  if (raw.empty() || !ValidEncoded(raw, component)) return false;
  auto d = Unescape(raw, component);
  return !d.err && d.value == decoded;
}

std::string UserString(const UserInfo& user) {
  std::string s = Escape(user.username, Component::kUserPassword);
  if (user.password_set) s += ":" + Escape(user.password, Component::kUserPassword);
  return s;
}

}  // namespace

Result<URL> Parse(std::string_view raw) {
  Result<URL> r;
  size_t hash = raw.find('#');
  std::string_view ref = raw.substr(0, hash);
  if (Error err = ParseReference(ref, &r.value)) return {{}, WrapParseError(raw, ref, err)};
  if (hash != std::string_view::npos) {
    if (Error err = SetFragment(raw.substr(hash + 1), &r.value)) {
      return {{}, WrapParseError(raw, raw, err)};
    }
  }
  return r;
}

std::string URL::EscapedPath() const {
  if (RawMatches(raw_path, path, Component::kPath)) return raw_path;
  if (path == "*") return "*";
  return Escape(path, Component::kPath);
}

std::string URL::EscapedFragment() const {
  if (RawMatches(raw_fragment, fragment, Component::kFragment)) return raw_fragment;
  return Escape(fragment, Component::kFragment);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out.append(scheme).append(":");
  if (!opaque.empty()) {
    out.append(opaque);
  } else {
    bool has_authority = !scheme.empty() || !host.empty() || user.has_value();
    if (has_authority && !(omit_host && host.empty() && !user)) {
      if (!host.empty() || !path.empty() || user) out.append("//");
      if (user) out.append(UserString(*user)).append("@");
      out.append(Escape(host, Component::kHost));
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out.append("/");
    // A relative path whose first segment holds ":" would read as a scheme.
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) {
      out.append("./");
    }
    out.append(p);
  }
  if (force_query || !raw_query.empty()) out.append("?").append(raw_query);
  if (!fragment.empty()) out.append("#").append(EscapedFragment());
  return out;
}

std::string URL::Redacted() const {
  if (!user || !user->password_set) return String();
  URL copy = *this;
  copy.user->password = kMask;
  return copy.String();
}

std::string RedactPasswords(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark + 3)) {
    const size_t start = mark + 3;
    if (start < done) continue;
    const std::optional<Password> password = FindPassword(text, start);
    if (!password) continue;
    out.append(text.substr(done, password->begin - done)).append(kMask);
    done = password->end;
  }
  return out.append(text.substr(done));
}

}  // namespace thrum::net
