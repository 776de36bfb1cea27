#include "client/internal/internal.h"

#include <string>
#include <utility>

#include "base/net/query.h"
#include "client/internal/service_codec.h"

namespace thrum::internal {
namespace {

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

Result<ServiceDefinitions> LookUpServices(const client::Client* client,
                                          std::string_view host_name) {
  Result<InternalAPIClient> api = New(client);
  if (api.err) return {{}, api.err};
  return api.value.GetServiceDefinitions(host_name);
}

Result<ServiceDefinitions> InternalAPIClient::GetServiceDefinitions(
    std::string_view host_name) const {
  if (!client_) return {{}, NilClient()};
  std::string path =
      "internal/services?" + net::EncodeQuery({{"host_name", {std::string(host_name)}}});
  ServiceDefinitions list;
  auto decode = [&list](std::string_view json) -> Error {
    auto r = DecodeServiceDefinitions(json);
    if (r.err) return r.err;
    list = std::move(r.value);
    return Error();
  };
  auto r = client_->Get(path, decode);
  if (r.err) return {{}, Prefixed("Failed to get service definition. ", r.err)};
  return {std::move(list), Error()};
}

Error InternalAPIClient::UpdateServiceUsage(const ServiceDefinition* def,
                                            std::string_view path) const {
  if (!client_) return NilClient();
  auto encode = [&] { return Result<std::string>{EncodeUsage(path, def), Error()}; };
  auto r = client_->Post("internal/services/usage", encode);
  if (r.err) return Prefixed("Failed to update service usage. ", r.err);
  return Error();
}

}  // namespace thrum::internal
