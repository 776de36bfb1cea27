/*
 * Implements the API client: New() guarantees a base URL, and Get() and Post() both go through
 * Do(), which builds the URL with RequestURL(), encodes the body, sets the two headers, sends
 * through the transport and hands the body to ReadEnvelope(). A log entry with the method and the
 * redacted URL is prepared before sending and used only on the failures that client.h lists.
 */
#include "client/client.h"

#include "base/net/path.h"
#include "base/net/query.h"
#include "client/envelope.h"

namespace thrum::client {
namespace {

// A config that has a URL is shared as given; otherwise a fresh Config is used, so the token and
// account of a URL-less config are dropped as well.
std::shared_ptr<const Config> WithBaseURL(std::shared_ptr<Config> config) {
  if (config && config->url) return config;
  auto fallback = std::make_shared<Config>();
  fallback->url = net::Parse(kDefaultBaseURL).value;
  return fallback;
}

Error Prefixed(std::string_view prefix, const Error& err) {
  return Error::New(std::string(prefix) + err.message());
}

// Steps after the answer arrived: the envelope, the refusal, the payload. The
// HTTP status plays no part.
Result<Response> ReadEnvelope(std::string_view body, const ResultDecoder& result,
                              const log::Entry& entry) {
  // Only the body is decoded here; the HTTP status never reaches this function.
  Result<Response> envelope = DecodeResponse(body);
  if (envelope.err) {
    entry.Error(envelope.err);
    return {{}, Prefixed("Failed to parse api response. ", envelope.err)};
  }
  if (!envelope.value.success) {
    return {{}, Error::New("Error processing request. " + FormatErrors(envelope.value.errors))};
  }
  // An empty decoder skips the payload step, so a Post without a destination succeeds even when
  // "response" is missing.
  if (result) {
    if (Error err = result(envelope.value.response)) {
      entry.Error(err);
      return {{}, Prefixed("Failed to parse api response to the result struct. ", err)};
    }
  }
  return envelope;
}

}  // namespace

Client New(std::shared_ptr<Config> config, http::Transport& transport, log::Logger& logger) {
  return Client(WithBaseURL(std::move(config)), &transport, &logger);
}

std::string JoinURL(std::string_view base, std::string_view path) {
  // Example: a base ending "/api///" and the path "//internal//services/./usage" give the cleaned
  // path "/internal/services/usage"; the base loses its trailing slashes and the path its leading
  // one, giving ".../api/internal/services/usage".
  std::string cleaned = path.empty() ? std::string() : net::CleanPath(path);
  size_t base_end = base.find_last_not_of('/');
  // A base made only of slashes, or an empty one, becomes empty, so the result starts with "/".
  base = base_end == std::string_view::npos ? std::string_view() : base.substr(0, base_end + 1);
  size_t path_begin = cleaned.find_first_not_of('/');
  std::string_view rest = path_begin == std::string::npos
                              ? std::string_view()
                              : std::string_view(cleaned).substr(path_begin);
  std::string out(base);
  out.push_back('/');
  out.append(rest);
  return out;
}

Result<Response> Client::Get(std::string_view path, const ResultDecoder& result) const {
  return Do("GET", path, nullptr, result);
}

Result<Response> Client::Post(std::string_view path, const PayloadEncoder& payload,
                              const ResultDecoder& result) const {
  return Do("POST", path, &payload, result);
}

Result<net::URL> Client::RequestURL(std::string_view path) const {
  auto url = net::Parse(JoinURL(config_->url->String(), path));
  if (url.err) return url;
  // The configured account is appended after any accountIdentifier the path already carries; the
  // tests show the encoded query sorted by key.
  net::Values query = net::ParseQuery(url.value.raw_query);
  query["accountIdentifier"].push_back(config_->account_id);
  url.value.raw_query = net::EncodeQuery(query);
  return url;
}

Result<Response> Client::Do(std::string_view method, std::string_view path,
                            const PayloadEncoder* payload, const ResultDecoder& result) const {
  auto url = RequestURL(path);
  if (url.err) return {{}, url.err};
  // Built before sending so that a transport failure can be logged with the URL, its password
  // masked.
  log::Entry entry =
      logger_->entry().WithField("method", method).WithField("url", url.value.Redacted());

  http::Request request;
  request.method = method;
  request.url = url.value.String();
  if (payload) {
    // An empty encoder function sends the body "null".
    Result<std::string> body = *payload ? (*payload)() : Result<std::string>{"null", Error()};
    if (body.err) return {{}, Prefixed("Failed to parse payload to JSON. ", body.err)};
    request.body = std::move(body.value);
  }
  request.headers = {{"X-Api-Key", config_->auth_token}, {"Content-Type", "application/json"}};

  http::Response answer;
  if (Error err = transport_->RoundTrip(request, &answer)) {
    // Transport failures are logged for GET only; POST returns them without a log line.
    if (method == "GET") entry.Error(err);
    return {{}, err};
  }
  return ReadEnvelope(answer.body, result, entry);
}

}  // namespace thrum::client
