// The client of the Vantrel API.
//
// A Client sends one JSON request per call, GET or POST on a path below its base
// URL. Every call adds the account identifier to the query as
// "accountIdentifier", sends the API token in "X-Api-Key", reads the response
// envelope (see envelope.h), turns a refusal in it into an error and, when the
// caller gives a destination, decodes the envelope's payload into it. The HTTP
// status is never looked at: the envelope alone decides.
//
// Errors a call returns, by the step that failed:
//   the joined URL does not parse      the parser's error, unchanged
//   the payload cannot be encoded      "Failed to parse payload to JSON. <err>"
//   no response (transport failure)    the transport's error, unchanged
//   the body is not an envelope        "Failed to parse api response. <err>"
//   "success" is not true              "Error processing request. [<errors>]"
//   the payload does not decode        "Failed to parse api response to the result struct. <err>"
// The failures of decoding, and for Get() the transport failure, are logged once
// at error level with the fields "method" and "url" (any password masked), the
// message being the inner error. Nothing is retried.
//
// Thread-safety: a Client is never changed after New(); any number of threads may
// call Get() and Post() on one Client at once.
#ifndef THRUM_CLIENT_CLIENT_H_
#define THRUM_CLIENT_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http/transport.h"
#include "base/log/log.h"
#include "base/net/url.h"

namespace thrum::client {

// The base URL used when a Config without a URL (or none) is given.
inline constexpr std::string_view kDefaultBaseURL = "https://api.vantrel.io";

// The client's settings.
struct Config {
  // The base of every request: scheme, host, optional port and path prefix.
  std::optional<net::URL> url;
  // Sent as the header "X-Api-Key", also when empty.
  std::string auth_token;
  // Sent as the query parameter "accountIdentifier", also when empty.
  std::string account_id;
};

// The envelope of every answer of the API.
struct Response {
  std::int64_t ts = 0;                             // "ts"; not used
  bool success = false;                            // "success"
  std::optional<std::vector<std::string>> errors;  // "errors"; absent for null or missing
  std::string response;  // "response": the value's exact JSON text; empty when missing
};

// Decodes a payload (one JSON text) into the caller's destination; returns the
// decoder's error.
using ResultDecoder = std::function<Error(std::string_view json)>;
// Encodes a request body as JSON.
using PayloadEncoder = std::function<Result<std::string>()>;

class Client {
 public:
  // GET of `path` (relative to the base URL; may carry its own query) without a
  // body. When `result` is given, the payload is decoded by it. The Response is
  // meaningful only without error.
  Result<Response> Get(std::string_view path, const ResultDecoder& result = nullptr) const;

  // Like Get(), as a POST whose body is what `payload` encodes.
  Result<Response> Post(std::string_view path, const PayloadEncoder& payload,
                        const ResultDecoder& result = nullptr) const;

  const Config& config() const { return *config_; }

 private:
  friend Client New(std::shared_ptr<Config>, http::Transport&, log::Logger&);
  Client(std::shared_ptr<const Config> config, http::Transport* transport, log::Logger* logger)
      : config_(std::move(config)), transport_(transport), logger_(logger) {}

  // The request URL: base and path joined, the account identifier added to the query.
  Result<net::URL> RequestURL(std::string_view path) const;
  Result<Response> Do(std::string_view method, std::string_view path, const PayloadEncoder* payload,
                      const ResultDecoder& result) const;

  std::shared_ptr<const Config> config_;  // never null, url always present
  http::Transport* transport_;
  log::Logger* logger_;
};

// A Client over `config`, which it keeps (not a copy): the caller must not change
// it afterwards. Without a config, or with one whose url is absent, the Client
// uses a new Config with kDefaultBaseURL and an empty token and account. Requests
// go through `transport`, failures are logged on `logger`; both must outlive the
// Client. Never fails.
Client New(std::shared_ptr<Config> config, http::Transport& transport, log::Logger& logger);

// The same over the process-wide transport and logger.
inline Client New(std::shared_ptr<Config> config = nullptr) {
  return New(std::move(config), http::Default(), log::Default());
}

// base and path joined by exactly one "/": path cleaned by net::CleanPath()
// (an empty path stays empty), then trailing "/" removed from base and leading
// "/" from path. The query string of path, holding no "/", passes unchanged.
std::string JoinURL(std::string_view base, std::string_view path);

}  // namespace thrum::client

#endif  // THRUM_CLIENT_CLIENT_H_
