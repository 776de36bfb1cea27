// Turning a failed libcurl transfer into the cause part of a transport error.
//
// The mapping works on the CURLcode and on numeric facts that libcurl reports
// beside it (the OS error number, the certificate check result), never on the
// words of libcurl's error buffer; the buffer is only appended as detail where the
// code alone says little.
#ifndef THRUM_BASE_HTTP_CURL_ERROR_H_
#define THRUM_BASE_HTTP_CURL_ERROR_H_

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace thrum::http {

// What is known about one failed transfer.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  long os_errno = 0;       // CURLINFO_OS_ERRNO
  long verify_result = 0;  // CURLINFO_SSL_VERIFYRESULT
  long connect_code = 0;   // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT
  std::string url{};       // the URL of the failing request
  std::string proxy{};     // the proxy in use; empty when connecting directly
  bool connected = false;  // the failing request had a ready connection
  std::chrono::milliseconds call_timeout{0};
  std::string detail{};  // libcurl's error buffer, may be empty
};

// The cause, e.g. "dial tcp 127.0.0.1:1: connect: connection refused",
// "lookup api.example.com: no such host", "stopped after 10 redirects",
// "x509: certificate signed by unknown authority".
std::string CurlCause(const CurlFailure& failure);

// "host:port" of a URL, the port filled in from the scheme when absent, IPv6
// hosts in brackets; the URL itself when it does not parse.
std::string HostPort(const std::string& url);

// A duration as "30s" or "1.5s".
std::string FormatDuration(std::chrono::milliseconds d);

}  // namespace thrum::http

#endif  // THRUM_BASE_HTTP_CURL_ERROR_H_
