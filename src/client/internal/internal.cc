/*
 * Implements the internal service API on top of client::Client. New wraps a client pointer. Lookup
 * builds the query path and passes the client a callback that decodes the payload.
 * UpdateServiceUsage posts a body that is encoded on demand. Errors from the client get a per-call
 * prefix, and a null client fails with one shared error before any request is made.
 */
#include "client/internal/internal.h"

#include <string>
#include <utility>

#include "base/net/query.h"
#include "client/internal/service_codec.h"

namespace thrum::internal {
namespace {

// A function-local static, so every nil-client failure returns the same Error, built once and with
// thread-safe initialization.
const Error& NilClient() {
  static const Error kErr = Error::New("client is nil");
  return kErr;
}

Error Prefixed(std::string_view prefix, const Error& err) {
  return Error::New(std::string(prefix) + err.message());
}

}  // namespace

Result<InternalAPIClient> New(const client::Client* client) {
  if (!client) return {{}, NilClient()};
  return {InternalAPIClient(client), Error()};
}

Result<ServiceLookup> LookUpServices(const client::Client* client, std::string_view host_name) {
  Result<InternalAPIClient> api = New(client);
  if (api.err) return {{}, api.err};
  return api.value.GetFirstServiceDefinition(host_name);
}

// decode runs inside the client's Get on the payload text. If it returns an error, that error
// comes back through Get and receives the lookup prefix.
template <typename T>
Result<T> InternalAPIClient::Lookup(std::string_view host_name,
                                    Result<T> (*decode)(std::string_view)) const {
  if (!client_) return {{}, NilClient()};
  std::string path =
      "internal/services?" + net::EncodeQuery({{"host_name", {std::string(host_name)}}});
  // Value-initialized, so a successful Get that never runs the callback still returns an empty T.
  T out{};
  auto result = [&](std::string_view json) -> Error {
    auto r = decode(json);
    if (r.err) return r.err;
    out = std::move(r.value);
    return Error();
  };
  auto r = client_->Get(path, result);
  if (r.err) return {{}, Prefixed("Failed to get service definition. ", r.err)};
  return {std::move(out), Error()};
}

Result<ServiceDefinitions> InternalAPIClient::GetServiceDefinitions(
    std::string_view host_name) const {
  return Lookup(host_name, &DecodeServiceDefinitions);
}

Result<ServiceLookup> InternalAPIClient::GetFirstServiceDefinition(
    std::string_view host_name) const {
  return Lookup(host_name, &DecodeFirstServiceDefinition);
}

Error InternalAPIClient::UpdateServiceUsage(const ServiceDefinition* def,
                                            std::string_view path) const {
  if (!client_) return NilClient();
  // The body is built only when Post calls this; EncodeUsage handles a null def.
  auto encode = [&] { return Result<std::string>{EncodeUsage(path, def), Error()}; };
  auto r = client_->Post("internal/services/usage", encode);
  if (r.err) return Prefixed("Failed to update service usage. ", r.err);
  return Error();
}

}  // namespace thrum::internal
