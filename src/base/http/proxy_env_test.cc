#include "base/http/proxy_env.h"

#include <gtest/gtest.h>

#include "testing/test_env.h"

namespace thrum::http {
namespace {

struct Case {
  const char* no_proxy;
  const char* scheme;
  const char* host;
  int port;
  bool proxied;
};

TEST(ProxyForTest, ChoosesByNoProxyAndLoopback) {
  const Case cases[] = {
      {"", "https", "api.example.com", 443, true},
      // The local host never goes through a proxy.
      {"", "https", "localhost", 443, false},
      {"", "https", "LocalHost", 443, false},
      {"", "https", "127.0.0.1", 443, false},
      {"", "https", "127.200.3.4", 443, false},
      {"", "https", "::1", 443, false},
      {"", "https", "[::1]", 443, false},
      {"", "https", "128.0.0.1", 443, true},
      {"", "https", "localhost.example.com", 443, true},
      {"*", "https", "api.example.com", 443, false},
      // A domain covers itself and every host below it, and nothing else.
      {"example.com", "https", "example.com", 443, false},
      {"example.com", "https", "api.example.com", 443, false},
      {"example.com", "https", "badexample.com", 443, true},
      {"EXAMPLE.com", "https", "Api.Example.COM", 443, false},
      // A leading "." or "*." covers only the hosts below.
      {".example.com", "https", "api.example.com", 443, false},
      {".example.com", "https", "example.com", 443, true},
      {"*.example.com", "https", "api.example.com", 443, false},
      {"*.example.com", "https", "example.com", 443, true},
      // Lists, blanks, ports.
      {" other.org , example.com ", "https", "api.example.com", 443, false},
      {"example.com:8443", "https", "api.example.com", 8443, false},
      {"example.com:8443", "https", "api.example.com", 443, true},
      {"example.com:x", "https", "api.example.com", 443, true},
      // Addresses and ranges.
      {"10.1.2.3", "https", "10.1.2.3", 443, false},
      {"10.1.2.3", "https", "10.1.2.4", 443, true},
      {"10.0.0.0/8", "https", "10.200.1.1", 443, false},
      {"10.0.0.0/8", "https", "11.0.0.1", 443, true},
      {"10.0.0.0/8", "https", "ten.example.com", 443, true},
      {"2001:db8::/32", "https", "[2001:db8:1::5]", 443, false},
      {"2001:db8::/32", "https", "[2001:db9::5]", 443, true},
      {"[2001:db8::1]:443", "https", "[2001:db8::1]", 443, false},
      {"[2001:db8::1]:443", "https", "[2001:db8::1]", 8443, true},
      {"2001:db8::1", "https", "[2001:DB8::1]", 443, false},
  };
  ProxySettings settings{"http://proxy:3128", "", ""};
  for (const Case& c : cases) {
    settings.no_proxy = c.no_proxy;
    Result<std::string> got = ProxyFor(settings, c.scheme, c.host, c.port);
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, c.proxied ? "http://proxy:3128" : "")
        << "NO_PROXY=\"" << c.no_proxy << "\" host " << c.host << " port " << c.port;
  }
}

TEST(ProxyForTest, PicksTheVariableOfTheScheme) {
  ProxySettings settings{"https://secure:443", "plain:3128", ""};
  EXPECT_EQ(ProxyFor(settings, "https", "h", 443).value, "https://secure:443");
  // A value without a scheme is an http proxy.
  EXPECT_EQ(ProxyFor(settings, "http", "h", 80).value, "http://plain:3128");
  EXPECT_EQ(ProxyFor({"https://secure:443", "", ""}, "http", "h", 80).value, "");
  EXPECT_EQ(ProxyFor({"socks5h://s:1080", "", ""}, "https", "h", 443).value, "socks5h://s:1080");
}

TEST(ProxyForTest, RefusesUnusableProxiesWithoutShowingThePassword) {
  Result<std::string> got = ProxyFor({"ftp://user:secret@p:21", "", ""}, "https", "h", 443);
  EXPECT_EQ(got.err.message(),
            "invalid proxy address \"ftp://user:xxxxx@p:21\": unsupported scheme \"ftp\"");
  got = ProxyFor({"http://user:secret@", "", ""}, "https", "h", 443);
  ASSERT_TRUE(got.err);
  EXPECT_TRUE(got.err.message().starts_with("invalid proxy address \"http://user:xxxxx@\": "))
      << got.err.message();
}

TEST(ProxySettingsFromEnvironmentTest, UpperCaseFirstAndEmptyMeansUnset) {
  testutil::ScopedEnv env({{"HTTPS_PROXY", "upper:1"},
                           {"https_proxy", "lower:1"},
                           {"HTTP_PROXY", ""},
                           {"http_proxy", "lower:2"},
                           {"NO_PROXY", std::nullopt},
                           {"no_proxy", "example.com"}});
  ProxySettings s = ProxySettingsFromEnvironment();
  EXPECT_EQ(s.https_proxy, "upper:1");
  EXPECT_EQ(s.http_proxy, "lower:2");
  EXPECT_EQ(s.no_proxy, "example.com");
}

}  // namespace
}  // namespace thrum::http
