/*
 * Table test of CurlCause for codes and reported facts that the loopback transport tests cannot
 * produce, plus HostPort and FormatDuration on direct inputs. Each case uses designated
 * initializers, so every field it does not name keeps its default: no proxy, no OS error, no
 * detail.
 */
#include "base/http/curl_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace thrum::http {
namespace {

using std::chrono::milliseconds;

// Causes that the loopback tests of the transport cannot provoke.
TEST(CurlCauseTest, MapsCodesAndFacts) {
  // The cases cover the proxy forms of dial and lookup, an IPv6 host kept in brackets with port 80
  // filled in from http, a refusal by proxy status, an errno under read, check number 10 and a
  // detail in parentheses.
  struct Case {
    CurlFailure failure;
    const char* cause;
  } cases[] = {
      {{.code = CURLE_COULDNT_CONNECT,
        .os_errno = ECONNREFUSED,
        .url = "https://api.example.com/x"},
       "dial tcp api.example.com:443: connect: connection refused"},
      {{.code = CURLE_COULDNT_CONNECT,
        .os_errno = ENETUNREACH,
        .url = "https://api.example.com/x",
        .proxy = "http://proxy:3128"},
       "proxyconnect tcp: dial tcp proxy:3128: connect: network is unreachable"},
      {{.code = CURLE_COULDNT_RESOLVE_HOST, .url = "https://api.example.com:8443/x"},
       "lookup api.example.com: no such host"},
      {{.code = CURLE_COULDNT_RESOLVE_PROXY, .url = "https://a/x", .proxy = "http://proxy:3128"},
       "proxyconnect tcp: lookup proxy: no such host"},
      {{.code = CURLE_OPERATION_TIMEDOUT,
        .url = "http://[2001:db8::1]/x",
        .call_timeout = milliseconds(30000)},
       "dial tcp [2001:db8::1]:80: i/o timeout (bound 30s per call)"},
      {{.code = CURLE_RECV_ERROR, .connect_code = 403, .url = "https://a/x", .proxy = "http://p:1"},
       "proxyconnect: the proxy refused the tunnel with status 403"},
      {{.code = CURLE_RECV_ERROR, .os_errno = ECONNRESET, .url = "https://a/x"},
       "read: connection reset by peer"},
      {{.code = CURLE_PEER_FAILED_VERIFICATION, .verify_result = 10, .url = "https://a/x"},
       "x509: certificate has expired or is not yet valid"},
      {{.code = CURLE_SSL_CONNECT_ERROR, .url = "https://a/x", .detail = "alert 40"},
       "tls: handshake failed (alert 40)"},
  };
  for (const Case& c : cases) {
    // Several cases share a code, so the streamed code narrows a failure down only partly.
    EXPECT_EQ(CurlCause(c.failure), c.cause) << "code " << c.failure.code;
  }
}

TEST(CurlErrorTest, Helpers) {
  // An explicit port is kept; a missing one comes from the scheme, 443 for https.
  EXPECT_EQ(HostPort("http://127.0.0.1:8080/x?y"), "127.0.0.1:8080");
  EXPECT_EQ(HostPort("https://api.example.com/x"), "api.example.com:443");
  EXPECT_EQ(FormatDuration(milliseconds(30000)), "30s");
  EXPECT_EQ(FormatDuration(milliseconds(1500)), "1.5s");
}

}  // namespace
}  // namespace thrum::http
