// The JSON keys of the service records, in field order; shared by the decoder
// and the encoder so that both always agree.
#ifndef THRUM_CLIENT_INTERNAL_SERVICE_KEYS_H_
#define THRUM_CLIENT_INTERNAL_SERVICE_KEYS_H_

#include <string_view>

namespace thrum::internal::keys {

// A key's index is the field number both files use: the decoder's switch cases and the encoder's
// k[i] pick fields by it, so reordering an entry moves its value to another field on both sides.
// Nested keys also appear in the decoder's NotDecoded lists, which must name any new nested record
// or list key.
inline constexpr std::string_view kServiceDefinition[] = {"id",
                                                          "name",
                                                          "kind",
                                                          "idle_time_mins",
                                                          "host_name",
                                                          "custom_domains",
                                                          "match_all_subdomains",
                                                          "disabled",
                                                          "created_by",
                                                          "routing",
                                                          "health_check",
                                                          "created_at",
                                                          "updated_at",
                                                          "account_identifier"};
// instance and lb are optional records, ports a list of PortConfig.
inline constexpr std::string_view kRoutingData[] = {"instance", "lb", "ports"};
inline constexpr std::string_view kInstance[] = {"protocol", "port", "filter_text"};
// "loadbalancer_url" fills load_balancer_url.
inline constexpr std::string_view kLoadBalanced[] = {"port", "loadbalancer_url", "scaling_group",
                                                     "desired_capacity"};
// Index 7, routing_rules, is the only list here; the rest are strings and integers.
inline constexpr std::string_view kPortConfig[] = {"protocol",     "target_protocol", "port",
                                                   "target_port",  "server_name",     "action",
                                                   "redirect_url", "routing_rules"};
inline constexpr std::string_view kRoutingRule[] = {"path_match"};
// timeout, at index 3, is a duration count, not a string.
inline constexpr std::string_view kHealthCheck[] = {"protocol", "path", "port", "timeout"};

}  // namespace thrum::internal::keys

#endif  // THRUM_CLIENT_INTERNAL_SERVICE_KEYS_H_
