/*
 * Builds the cause text of a failed libcurl transfer from a CurlFailure. CurlCause switches on the
 * CURLcode and hands the cases that need more facts to helpers for certificates, timeouts and
 * broken connections. Hosts and ports come from libcurl's URL parser through UrlPart, so a target
 * or proxy is named as host:port with the scheme's port filled in. libcurl's error buffer is added
 * only through WithDetail, and codes without a case fall back to curl_easy_strerror.
 */
#include "base/http/curl_error.h"

#include <cstdio>
#include <cstring>

#include "base/file/file.h"

namespace thrum::http {
namespace {

// Certificate check results (OpenSSL's X509_V_ERR_* numbers) that need words of
// their own.
constexpr long kUnspecified = 1;
constexpr long kUnableToGetIssuerCert = 2;
constexpr long kCertNotYetValid = 9;
constexpr long kCertHasExpired = 10;
constexpr long kSelfSignedLeaf = 18;
constexpr long kSelfSignedInChain = 19;
constexpr long kUnableToGetIssuerLocally = 20;
constexpr long kUnableToVerifyLeaf = 21;
constexpr long kHostnameMismatch = 62;
constexpr long kIpAddressMismatch = 64;

// An empty detail leaves the cause alone, so no empty parentheses appear; "tls: handshake failed"
// with detail "alert 40" becomes "tls: handshake failed (alert 40)".
std::string WithDetail(std::string cause, const CurlFailure& f) {
  if (!f.detail.empty()) cause += " (" + f.detail + ")";
  return cause;
}

std::string UrlPart(const std::string& url, CURLUPart part) {
  std::string out;
  CURLU* h = curl_url();
  if (h == nullptr) return out;
  char* value = nullptr;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(h, part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = value;
    curl_free(value);
  }
  curl_url_cleanup(h);
  return out;
}

// Where a connection attempt went: the proxy when there is one.
std::string DialTarget(const CurlFailure& f) {
  std::string where = "dial tcp " + HostPort(f.proxy.empty() ? f.url : f.proxy);
  return f.proxy.empty() ? where : "proxyconnect tcp: " + where;
}

std::string CertificateCause(const CurlFailure& f) {
  // Several check numbers share one text; an unlisted number keeps libcurl's detail, because the
  // generic text alone says little.
  switch (f.verify_result) {
    // libcurl checks the host name itself after the chain was found good, and
    // then reports "ok" or "unspecified".
    case 0:
    case kUnspecified:
    case kHostnameMismatch:
    case kIpAddressMismatch:
      // Names the host of the request URL, not the proxy's.
      return "x509: certificate is not valid for " + UrlPart(f.url, CURLUPART_HOST);
    case kUnableToGetIssuerCert:
    case kSelfSignedLeaf:
    case kSelfSignedInChain:
    case kUnableToGetIssuerLocally:
    case kUnableToVerifyLeaf:
      return "x509: certificate signed by unknown authority";
    case kCertNotYetValid:
    case kCertHasExpired:
      return "x509: certificate has expired or is not yet valid";
    default:
      return WithDetail("x509: certificate verification failed", f);
  }
}

std::string TimeoutCause(const CurlFailure& f) {
  std::string bound = " (bound " + FormatDuration(f.call_timeout) + " per call)";
  if (f.connected) return "timeout awaiting response" + bound;
  return DialTarget(f) + ": i/o timeout" + bound;
}

std::string ConnectionBroken(const CurlFailure& f, const char* op) {
  // A proxy CONNECT status of 300 or more, such as 403, is reported before any OS error; next
  // comes the OS error under op, so ECONNRESET under "read" gives "read: connection reset by
  // peer"; libcurl's detail comes last.
  if (f.connect_code >= 300) {
    return "proxyconnect: the proxy refused the tunnel with status " +
           std::to_string(f.connect_code);
  }
  if (f.os_errno != 0)
    return std::string(op) + ": " + file::ErrnoText(static_cast<int>(f.os_errno));
  return WithDetail("connection broken", f);
}

}  // namespace

std::string HostPort(const std::string& url) {
  std::string host = UrlPart(url, CURLUPART_HOST);
  std::string port = UrlPart(url, CURLUPART_PORT);
  // An empty host means the URL did not parse, so the URL itself is returned.
  if (host.empty()) return url;
  return port.empty() ? host : host + ":" + port;
}

std::string FormatDuration(std::chrono::milliseconds d) {
  long long ms = d.count();
  // Whole seconds print without a fraction, as 30000 ms gives "30s"; otherwise %g drops trailing
  // zeros, so 1500 ms gives "1.5s".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%gs", static_cast<double>(ms) / 1000.0);
  return buf;
}

std::string CurlCause(const CurlFailure& f) {
  switch (f.code) {
    case CURLE_COULDNT_CONNECT:
      // Without an OS error number, the text falls back to "connection failed".
      return DialTarget(f) + ": connect: " +
             (f.os_errno != 0 ? file::ErrnoText(static_cast<int>(f.os_errno))
                              : "connection failed");
    case CURLE_COULDNT_RESOLVE_HOST:
      return "lookup " + UrlPart(f.url, CURLUPART_HOST) + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxyconnect tcp: lookup " + UrlPart(f.proxy, CURLUPART_HOST) + ": no such host";
    case CURLE_OPERATION_TIMEDOUT:
      return TimeoutCause(f);
    case CURLE_TOO_MANY_REDIRECTS:
      return "stopped after 10 redirects";
    case CURLE_PEER_FAILED_VERIFICATION:
      return CertificateCause(f);
    case CURLE_SSL_CONNECT_ERROR:
      return WithDetail("tls: handshake failed", f);
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return WithDetail("tls: cannot load the trusted certificates", f);
    case CURLE_GOT_NOTHING:
      return "EOF: the server closed the connection without answering";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF: the connection closed before the whole answer arrived";
    case CURLE_RECV_ERROR:
      return ConnectionBroken(f, "read");
    case CURLE_SEND_ERROR:
      return ConnectionBroken(f, "write");
    case CURLE_BAD_CONTENT_ENCODING:
      return WithDetail("gzip: invalid compressed response body", f);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return WithDetail("unsupported protocol scheme", f);
    case CURLE_URL_MALFORMAT:
      return WithDetail("invalid URL", f);
    case CURLE_WEIRD_SERVER_REPLY:
      return WithDetail("malformed HTTP response", f);
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return WithDetail("http2: stream error", f);
    case CURLE_PROXY:
      return WithDetail("proxyconnect: proxy handshake failed", f);
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    default: {
      // libcurl's own text for the code, with its first letter lowered to match the other causes.
      std::string text = curl_easy_strerror(f.code);
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return WithDetail(text, f);
    }
  }
}

}  // namespace thrum::http
