// The service definition: one managed service as the API describes it.
//
// The agent never looks inside a definition: it fetches it once and sends it back
// with every heartbeat, so every field of the API's record is kept, and written
// back with the same values (see service_codec.h for the exact rules). An absent
// nested record or list is std::nullopt and travels as null; a present but empty
// list travels as [].
//
// Thread-safety: definitions are made by decoding and never changed afterwards,
// so any number of threads may read (and encode) one at once.
#ifndef THRUM_CLIENT_INTERNAL_SERVICE_H_
#define THRUM_CLIENT_INTERNAL_SERVICE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/internal/rfc3339.h"

namespace thrum::internal {

// The kind of a service; the agent knows no values and passes it through.
using ServiceKind = std::string;

// A signed 64-bit count of nanoseconds; travels as the bare integer.
using Duration = std::chrono::nanoseconds;

struct InstanceBasedRoutingData {
  std::string protocol;     // "protocol"
  std::int64_t port = 0;    // "port"
  std::string filter_text;  // "filter_text"

  bool operator==(const InstanceBasedRoutingData&) const = default;
};

struct LoadBalancedRoutingData {
  std::int64_t port = 0;              // "port"
  std::string load_balancer_url;      // "loadbalancer_url"
  std::string scaling_group;          // "scaling_group"
  std::int64_t desired_capacity = 0;  // "desired_capacity"

  bool operator==(const LoadBalancedRoutingData&) const = default;
};

struct RoutingRule {
  std::string path_match;  // "path_match"

  bool operator==(const RoutingRule&) const = default;
};

struct PortConfig {
  std::string protocol;          // "protocol"
  std::string target_protocol;   // "target_protocol"
  std::int64_t port = 0;         // "port"
  std::int64_t target_port = 0;  // "target_port"
  std::string server_name;       // "server_name"
  std::string action;            // "action"
  std::string redirect_url;      // "redirect_url"
  // "routing_rules"; an element may be absent (null).
  std::optional<std::vector<std::optional<RoutingRule>>> routing_rules;

  bool operator==(const PortConfig&) const = default;
};

struct RoutingData {
  std::optional<InstanceBasedRoutingData> instance;  // "instance"
  std::optional<LoadBalancedRoutingData> lb;         // "lb"
  // "ports"; an element may be absent (null).
  std::optional<std::vector<std::optional<PortConfig>>> ports;

  bool operator==(const RoutingData&) const = default;
};

struct ServiceHealthCheck {
  std::string protocol;   // "protocol"
  std::string path;       // "path"
  std::int64_t port = 0;  // "port"
  Duration timeout{0};    // "timeout"

  bool operator==(const ServiceHealthCheck&) const = default;
};

struct ServiceDefinition {
  std::int64_t id = 0;                                     // "id"
  std::string name;                                        // "name"
  ServiceKind kind;                                        // "kind"
  Duration idle_time_mins{0};                              // "idle_time_mins", not converted
  std::string host_name;                                   // "host_name"
  std::optional<std::vector<std::string>> custom_domains;  // "custom_domains"
  bool match_all_subdomains = false;                       // "match_all_subdomains"
  bool disabled = false;                                   // "disabled"
  std::string created_by;                                  // "created_by"
  std::optional<RoutingData> routing;                      // "routing"
  std::optional<ServiceHealthCheck> health_check;          // "health_check"
  Time created_at;                                         // "created_at"
  Time updated_at;                                         // "updated_at"
  std::string remote_account;                              // "account_identifier"

  bool operator==(const ServiceDefinition&) const = default;
};

// The definitions of a lookup, in the API's order; an element is null where the
// API listed null.
using ServiceDefinitions = std::vector<std::shared_ptr<const ServiceDefinition>>;

// What the agent keeps of a lookup: the first definition (null where the API
// listed null, or listed none) and how many definitions the API listed.
struct ServiceLookup {
  std::shared_ptr<const ServiceDefinition> first;
  size_t count = 0;
};

}  // namespace thrum::internal

#endif  // THRUM_CLIENT_INTERNAL_SERVICE_H_
