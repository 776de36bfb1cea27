// The HTTP transport: one request in, one response (or a transport error) out.
//
// The API client reaches the network only through Transport, so tests put a fake
// in its place. The process-wide transport (Default()) pools connections and is
// safe for concurrent use by several threads.
#ifndef THRUM_BASE_HTTP_TRANSPORT_H_
#define THRUM_BASE_HTTP_TRANSPORT_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace thrum::http {

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;     // absolute URL, query included
  // Sent once each, names as written, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // POST body; absent for GET
};

struct Response {
  int status = 0;
  std::string body;  // decompressed
};

class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;

  // Sends the request, following redirects, and fills *response with the final
  // answer. When no answer arrives (resolution, connection, TLS, too many
  // redirects, a broken connection, a bound exceeded) returns an error whose text
  // is the method with only its first letter in capitals, a blank, the URL in
  // double quotes, ": " and the cause, e.g. `Get "https://x/y": connection refused`.
  // Any thread may call it.
  virtual Error RoundTrip(const Request& request, Response* response) = 0;
};

// The process-wide transport over libcurl, made on first use.
Transport& Default();

}  // namespace thrum::http

#endif  // THRUM_BASE_HTTP_TRANSPORT_H_
