// URL parsing and formatting.
//
// Parse() splits a URL reference into its parts by RFC 3986 as web clients
// commonly read it, keeping the raw forms needed to write it back unchanged.
// Failures read `parse "<url>": <reason>`, the URL written as a double-quoted
// text with backslash escapes. A URL that holds a password (see RedactPasswords)
// is written whole with the password masked, and a piece the reason quotes as
// "xxxxx". The reasons are:
//   net/url: invalid control character in URL
//   missing protocol scheme
//   first path segment in URL cannot contain colon
//   missing ']' in host
//   invalid port ":x" after host
//   invalid character " " in host name
//   invalid URL escape "%zz"
//   net/url: invalid userinfo
// The empty text parses to the empty URL. Nothing is bounded but the input's own
// length; every index is checked against it.
//
// Written by hand: the start command and the API client rely on these exact
// parts, texts and round trips, which no Debian C++ library reproduces.
//
// Thread-safety: URL is a plain value; the functions keep no state.
#ifndef THRUM_BASE_NET_URL_H_
#define THRUM_BASE_NET_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace thrum::net {

// The user information before "@" in the authority, decoded.
struct UserInfo {
  std::string username;
  std::string password;
  bool password_set = false;  // a ":" was present, even with an empty password

  bool operator==(const UserInfo&) const = default;
};

struct URL {
  std::string scheme;            // lower case, without ":"
  std::string opaque;            // what follows "scheme:" when it does not begin with "/"
  std::optional<UserInfo> user;  // absent when there was no "@"
  std::string host;              // "host" or "host:port", decoded; IPv6 literals in brackets
  std::string path;              // decoded
  std::string raw_path;          // the encoded path, kept only when it differs from Escape(path)
  bool omit_host = false;        // "scheme:/path": an empty authority was not written
  bool force_query = false;      // a "?" with nothing after it
  std::string raw_query;         // encoded, without "?"
  std::string fragment;          // decoded, without "#"
  std::string raw_fragment;      // the encoded fragment when it differs from its default escaping

  // The path in its encoded form: raw_path when it is a valid encoding of path,
  // otherwise path escaped.
  std::string EscapedPath() const;
  // The fragment in its encoded form, chosen like EscapedPath().
  std::string EscapedFragment() const;

  // The URL written back: [scheme ":"] ["//" [user "@"] host] path ["?" query]
  // ["#" fragment], each part escaped as needed.
  std::string String() const;

  // Like String(), with a password (if any) replaced by "xxxxx"; for logging.
  std::string Redacted() const;

  bool operator==(const URL&) const = default;
};

// Parses a URL reference (absolute or relative). See the file comment for errors.
Result<URL> Parse(std::string_view raw);

// `text` with the password of each "scheme://user:password@" in it replaced by
// "xxxxx", as Redacted() writes it: for showing or logging a setting, a URL or an
// error text that may hold one. The password runs from the first ":" after
// "://" to the last "@" of the authority. When the authority (which ends at the
// first / ? # \\, blank, control character or quote) holds no "@", the text may
// still hold a password with such characters in it, one that does not parse:
// then the password runs to the last "@" before the next "://", unescaped double
// quote, control character or the text's end, provided the user name before its
// ":" holds none of them. The rest of the text is unchanged. This is the one
// place that decides what a password in a text is.
std::string RedactPasswords(std::string_view text);

}  // namespace thrum::net

#endif  // THRUM_BASE_NET_URL_H_
