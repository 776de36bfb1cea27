// The internal service API: service lookup and usage updates.
//
// A thin layer over client::Client: it builds the endpoint paths, the query and
// the body, and prefixes the client's errors:
//   GetServiceDefinitions  "Failed to get service definition. <client error>"
//   UpdateServiceUsage     "Failed to update service usage. <client error>"
// Nothing here logs; the client logs its own failures, callers log the errors
// they get.
//
// Thread-safety: an InternalAPIClient holds no state besides its client pointer;
// any number may be used at once around one shared Client.
#ifndef THRUM_CLIENT_INTERNAL_INTERNAL_H_
#define THRUM_CLIENT_INTERNAL_INTERNAL_H_

#include <string_view>

#include "base/error.h"
#include "client/client.h"
#include "client/internal/service.h"

namespace thrum::internal {

class InternalAPIClient {
 public:
  // Without a client: every call fails with "client is nil".
  InternalAPIClient() = default;

  // GET of "internal/services?host_name=<host_name, query-escaped>" (the client
  // puts "accountIdentifier" first). Gives the definitions in the API's order,
  // possibly none; null entries stay null.
  Result<ServiceDefinitions> GetServiceDefinitions(std::string_view host_name) const;

  // The same request, decoded alike, but only the first definition and the
  // count are kept (DecodeFirstServiceDefinition): what the agent needs, at the
  // cost of one definition however long the list.
  Result<ServiceLookup> GetFirstServiceDefinition(std::string_view host_name) const;

  // POST of {"path":<path>,"service":<def, or null when def is null>} to
  // "internal/services/usage". The answer's payload is not read.
  Error UpdateServiceUsage(const ServiceDefinition* def, std::string_view path) const;

 private:
  friend Result<InternalAPIClient> New(const client::Client* client);
  explicit InternalAPIClient(const client::Client* client) : client_(client) {}
  // The lookup request, its payload decoded by `decode`.
  template <typename T>
  Result<T> Lookup(std::string_view host_name, Result<T> (*decode)(std::string_view)) const;

  const client::Client* client_ = nullptr;
};

// An InternalAPIClient around `client`, which must outlive it. Without a client
// (a programming error) gives the error "client is nil" instead.
Result<InternalAPIClient> New(const client::Client* client);

// The service lookup as the agent makes it: New() over `client`, then
// GetFirstServiceDefinition(host_name); an error of New() stands for the lookup's.
Result<ServiceLookup> LookUpServices(const client::Client* client, std::string_view host_name);

}  // namespace thrum::internal

#endif  // THRUM_CLIENT_INTERNAL_INTERNAL_H_
