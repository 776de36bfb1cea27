#include "base/net/url.h"

#include <gtest/gtest.h>

#include <string>

namespace thrum::net {
namespace {

// The URL's non-empty parts, for readable expectations.
std::string Dump(const URL& u) {
  std::string out;
  auto add = [&](const char* name, const std::string& v) {
    if (!v.empty()) out.append(out.empty() ? "" : " ").append(name).append("=").append(v);
  };
  add("scheme", u.scheme);
  add("opaque", u.opaque);
  if (u.user) add("user", u.user->username + (u.user->password_set ? ":" + u.user->password : ""));
  add("host", u.host);
  add("path", u.path);
  add("raw_path", u.raw_path);
  add("omit_host", u.omit_host ? "1" : "");
  add("force_query", u.force_query ? "1" : "");
  add("raw_query", u.raw_query);
  add("fragment", u.fragment);
  add("raw_fragment", u.raw_fragment);
  return out;
}

struct ParseCase {
  std::string in;
  std::string parts;   // Dump() of the result
  std::string string;  // String(); "" means the same as `in`
};

TEST(ParseTest, PartsAndRoundTrip) {
  const ParseCase cases[] = {
      {"", "", ""},
      {"https://api.vantrel.io", "scheme=https host=api.vantrel.io", ""},
      {"HTTPS://Api.Example:8443/api/", "scheme=https host=Api.Example:8443 path=/api/",
       "https://Api.Example:8443/api/"},
      {"http://u:p%40ss@h/a%20b?x=1&y=%2F#frag",
       "scheme=http user=u:p@ss host=h path=/a b raw_query=x=1&y=%2F fragment=frag", ""},
      {"http://u@h", "scheme=http user=u host=h", ""},
      {"http://:@h", "scheme=http user=: host=h", ""},
      // An escape the default form would not write is kept as sent.
      {"http://h/a%2Fb", "scheme=http host=h path=/a/b raw_path=/a%2Fb", ""},
      {"http://h/a%41", "scheme=http host=h path=/aA raw_path=/a%41", ""},
      {"http://[fe80::1%25en0]:80/", "scheme=http host=[fe80::1%en0]:80 path=/", ""},
      {"http://h:/", "scheme=http host=h: path=/", ""},
      {"http://h\xc3\xa9/", "scheme=http host=h\xc3\xa9 path=/", "http://h%C3%A9/"},
      {"mailto:someone@example", "scheme=mailto opaque=someone@example", ""},
      {"file:///etc/x", "scheme=file path=/etc/x", ""},
      {"file:/etc/x", "scheme=file path=/etc/x omit_host=1", ""},
      {"/internal/services?", "path=/internal/services force_query=1", ""},
      {"a/b c", "path=a/b c raw_path=a/b c", "a/b%20c"},
      {"//h/p", "host=h path=/p", ""},
      {"///p", "path=///p", ""},
      {"*", "path=*", ""},
      {"http://h/#a%20b", "scheme=http host=h path=/ fragment=a b", ""},
      {"http://h/#a b", "scheme=http host=h path=/ fragment=a b raw_fragment=a b",
       "http://h/#a%20b"},
      {"http://h/p#", "scheme=http host=h path=/p", "http://h/p"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r.err) << c.in << ": " << r.err.message();
    EXPECT_EQ(Dump(r.value), c.parts) << c.in;
    EXPECT_EQ(r.value.String(), c.string.empty() ? c.in : c.string) << c.in;
  }
}

TEST(ParseTest, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"://h", R"(parse "://h": missing protocol scheme)"},
      {"a:b/c", ""},  // a scheme "a" with an opaque part: no error
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://my host/", R"(parse "http://my host/": invalid character " " in host name)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%2", R"(parse "http://h/%2": invalid URL escape "%2")"},
      {"http://h/a%", R"(parse "http://h/a%": invalid URL escape "%")"},
      {"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},
      {"http://h:x/", R"(parse "http://h:x/": invalid port ":x" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://a b@h/", R"(parse "http://a b@h/": net/url: invalid userinfo)"},
      {"http://h/\x01", R"(parse "http://h/\x01": net/url: invalid control character in URL)"},
      {"http://h/ a\n", R"(parse "http://h/ a\n": net/url: invalid control character in URL)"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
      {"http://h/%zz#f", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
  };
  for (const auto& [in, want] : cases) {
    auto r = Parse(in);
    EXPECT_EQ(r.err.message(), want) << in;
  }
}

TEST(UrlTest, RedactedMasksOnlyAPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:secret@h/p?q=1", "https://user:xxxxx@h/p?q=1"},
      {"https://user:@h/p", "https://user:xxxxx@h/p"},
      {"https://user@h/p", "https://user@h/p"},
      {"https://h/p", "https://h/p"},
  };
  for (const auto& [in, want] : cases) {
    auto r = Parse(in);
    ASSERT_FALSE(r.err) << in;
    EXPECT_EQ(r.value.Redacted(), want) << in;
  }
}

// Free text (a setting, an error text) keeps everything but each password,
// including passwords that stop the URL from parsing.
TEST(UrlTest, RedactPasswordsInText) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:secret@h/p?q=1", "https://user:xxxxx@h/p?q=1"},
      {"https://user:@h/p", "https://user:xxxxx@h/p"},
      {"Get \"https://u:s3:cr@t@h:8/x\": refused", "Get \"https://u:xxxxx@h:8/x\": refused"},
      {"a http://a:1@h and socks5://b:2@p", "a http://a:xxxxx@h and socks5://b:xxxxx@p"},
      {"https://user:secret@host:1/p@q", "https://user:xxxxx@host:1/p@q"},
      // Characters that end a parsed authority, raw in the password.
      {"https://u:Pw#S3CR@127.0.0.1:1/gw", "https://u:xxxxx@127.0.0.1:1/gw"},
      {"https://u:Pw?S3CR@127.0.0.1:1/gw", "https://u:xxxxx@127.0.0.1:1/gw"},
      {"https://u:Pw/S3CR@127.0.0.1:1/gw", "https://u:xxxxx@127.0.0.1:1/gw"},
      {"https://u:Pw S3CR@127.0.0.1:1/gw", "https://u:xxxxx@127.0.0.1:1/gw"},
      {"https://u:Pw\\S3CR@127.0.0.1:1/gw", "https://u:xxxxx@127.0.0.1:1/gw"},
      // The same inside a quoted error text, escapes included.
      {R"(parse "https://u:Pw\\S3\"CR@h/gw": x@y)", R"(parse "https://u:xxxxx@h/gw": x@y)"},
      {R"(Get "https://u:Pw#S3CR@h/gw": lookup h)", R"(Get "https://u:xxxxx@h/gw": lookup h)"},
      {"a https://u:Pw#1@h and https://v:Pw?2@i", "a https://u:xxxxx@h and https://v:xxxxx@i"},
      // A password may hold a "/": a port followed by a path with "@" reads as one.
      {"https://h:8/@x", "https://h:xxxxx@x"},
      // No password: no user, no ":", or a name that is no plain name.
      {"https://user@h/p https://h/@x", "https://user@h/p https://h/@x"},
      {"https://host/x:y@z", "https://host/x:y@z"},
      {"https://h/p?a=b:c@d", "https://h/p?a=b:c@d"},
      {"https://u#x:y@h", "https://u#x:y@h"},
      {"no url: a:b@c", "no url: a:b@c"},
      {"https://u:p", "https://u:p"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactPasswords(in), want) << in;
}

// A URL whose password breaks the parse is named masked in the error, and so is
// the piece of it the reason quotes.
TEST(ParseTest, ErrorsHideAPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:Pw#S3CR@127.0.0.1:1/gw",
       R"(parse "https://u:xxxxx@127.0.0.1:1/gw": invalid port "xxxxx" after host)"},
      {"https://u:Pw?S3CR@h/gw",
       R"(parse "https://u:xxxxx@h/gw": invalid port "xxxxx" after host)"},
      {"https://u:Pw/S3CR@h/gw",
       R"(parse "https://u:xxxxx@h/gw": invalid port "xxxxx" after host)"},
      {"https://u:Pw S3CR@h/gw", R"(parse "https://u:xxxxx@h/gw": net/url: invalid userinfo)"},
      {"https://u:Pw\\S3CR@h/gw", R"(parse "https://u:xxxxx@h/gw": net/url: invalid userinfo)"},
      {"https://u:Pw%zzS3CR@h/gw", R"(parse "https://u:xxxxx@h/gw": invalid URL escape "xxxxx")"},
      {"https://u:Pw@h:x/", R"(parse "https://u:xxxxx@h:x/": invalid port "xxxxx" after host)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Parse(in).err.message(), want) << in;
}

TEST(UrlTest, StringEscapesBuiltParts) {
  URL u;
  u.scheme = "http";
  u.user = UserInfo{"a@b", "c:d", true};
  u.host = "h";
  u.path = "x y?";
  u.raw_query = "k=v";
  u.fragment = "f g";
  EXPECT_EQ(u.String(), "http://a%40b:c%3Ad@h/x%20y%3F?k=v#f%20g");
  // A relative path whose first segment holds a colon is written with "./".
  URL rel;
  rel.path = "a:b/c";
  EXPECT_EQ(rel.String(), "./a:b/c");
}

}  // namespace
}  // namespace thrum::net
