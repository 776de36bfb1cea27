// The libcurl transport behind http::Default(), and its bounds.
//
// What a request looks like on the wire:
//  - exactly the Request's headers, once each and with their names as written,
//    plus Host, User-Agent "thrum/<version>" (unless the Request gives one),
//    Accept-Encoding "gzip", and for POST Content-Length; libcurl's own
//    "Accept: */*", "Expect: 100-continue" and form Content-Type are suppressed;
//    a header with an empty value is sent with that empty value;
//  - HTTP/2 when the server picks it during the TLS handshake (ALPN), HTTP/1.1
//    otherwise; header names then travel in lower case, as HTTP/2 requires;
//  - no cookies are kept or sent.
// Answers: the body is decompressed when the server sends it gzip-encoded; the
// status is reported as it is (a 500 is an answer, not an error).
// Redirects: 301, 302 and 303 repeat the request as a GET without body, 307 and 308
// repeat method and body; at most 10 requests per call, and a redirect answer to
// the tenth ends the call with "stopped after 10 redirects". Only http and https
// URLs are requested, redirects included. A redirect from an https URL to an http
// one is refused before its request is sent: the call ends with "refusing
// redirect from https to http" (the URL in the error is the redirect's target).
// Proxy: chosen from the environment for each call (see proxy_env.h); libcurl's
// own reading of the environment never applies. The choice is made for the URL of
// the call; redirects use the same proxy, except that redirects to the local host
// go direct. Headers given in the Request are not sent to the proxy in a CONNECT.
// Trust: the roots trust_store.h chooses: SSL_CERT_FILE and SSL_CERT_DIR (a
// colon-separated list) when set, else the first bundle found on the Linux
// distributions' paths. The server's certificate and host name are always
// verified.
// Connections: kept for reuse, at most 2 per pooled handle and 50 pooled handles
// (100 in all); a connection idle for 90 s is not reused, and is closed when the
// handle is next used. TCP keep-alive probes every 30 s.
//
// Thread-safety: RoundTrip may be called from any number of threads at once.
#ifndef THRUM_BASE_HTTP_TRANSPORT_CURL_H_
#define THRUM_BASE_HTTP_TRANSPORT_CURL_H_

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/http/transport.h"

namespace thrum::http {

// Bounds of one call. The defaults are those of the process-wide transport;
// tests lower them.
struct CurlOptions {
  // Name resolution plus TCP connect plus TLS handshake (libcurl bounds the three
  // together), also through a proxy.
  std::chrono::milliseconds connect_timeout{30000};
  // The TLS handshake alone, from the moment the TCP connection stands. Checked
  // about once a second, so it may run up to a second over.
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // Everything one call may take: connecting, every redirect, and the whole
  // answer. Ends the call with "timeout awaiting response (bound 30s per call)".
  std::chrono::milliseconds call_timeout{30000};
  // The largest answer body accepted, counted after decompression, so a small
  // compressed answer cannot blow up in memory. A larger one ends the call with
  // "response body larger than 33554432 bytes".
  size_t max_body_bytes = 32u << 20;
  // Handles kept between calls; each keeps up to two idle connections.
  size_t max_idle_handles = 50;
};

// A new libcurl transport with its own connection pool. Default() is one of these
// with DefaultCurlOptions(), made on first use and never destroyed.
std::unique_ptr<Transport> NewCurlTransport(const CurlOptions& options);

// The options of the process-wide transport: the defaults above (a 30 s bound per
// call, a 10 s bound on the TLS handshake, ...).
const CurlOptions& DefaultCurlOptions();

}  // namespace thrum::http

#endif  // THRUM_BASE_HTTP_TRANSPORT_CURL_H_
