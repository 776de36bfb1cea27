// Encoding of service definitions; the rules are in service_codec.h.
#include "client/internal/service_codec.h"
#include "client/internal/service_keys.h"

namespace thrum::internal {
namespace {

using json::Writer;

// The one key is kRoutingRule[0], the same entry the decoder binds to path_match, so a written
// rule reads back into the same field.
void Encode(Writer* w, const RoutingRule& r) {
  w->BeginObject();
  w->Key(keys::kRoutingRule[0]);
  w->String(r.path_match);
  w->EndObject();
}

// Every member is written in key-table order, empty strings and zero ports included, so the object
// always carries all three keys.
void Encode(Writer* w, const InstanceBasedRoutingData& r) {
  const auto& k = keys::kInstance;
  w->BeginObject();
  w->Key(k[0]);
  w->String(r.protocol);
  w->Key(k[1]);
  w->Int(r.port);
  w->Key(k[2]);
  w->String(r.filter_text);
  w->EndObject();
}

void Encode(Writer* w, const LoadBalancedRoutingData& r) {
  const auto& k = keys::kLoadBalanced;
  w->BeginObject();
  w->Key(k[0]);
  w->Int(r.port);
  w->Key(k[1]);
  w->String(r.load_balancer_url);
  w->Key(k[2]);
  w->String(r.scaling_group);
  w->Key(k[3]);
  w->Int(r.desired_capacity);
  w->EndObject();
}

void Encode(Writer* w, const ServiceHealthCheck& r) {
  const auto& k = keys::kHealthCheck;
  w->BeginObject();
  w->Key(k[0]);
  w->String(r.protocol);
  w->Key(k[1]);
  w->String(r.path);
  w->Key(k[2]);
  w->Int(r.port);
  w->Key(k[3]);
  // The timeout goes out as the bare count of its Duration; the decoder reads that integer back as
  // Duration(n), so both sides must use the same unit.
  w->Int(r.timeout.count());
  w->EndObject();
}

// Declared ahead for the templates below, which name them before their bodies.
void Encode(Writer* w, const PortConfig& r);
void Encode(Writer* w, const RoutingData& r);

// An absent record becomes JSON null, which the decoder's DecodeOptional turns back into an empty
// optional rather than a default record.
template <typename T>
void EncodeOptional(Writer* w, const std::optional<T>& r) {
  if (r) {
    Encode(w, *r);
  } else {
    w->Null();
  }
}

// An absent list is written as null and an empty one as [], keeping the two apart on decoding; T
// is the optional element type, so an absent element is written as null inside the array.
template <typename T>
void EncodeList(Writer* w, const std::optional<std::vector<T>>& list) {
  if (!list) {
    w->Null();
    return;
  }
  w->BeginArray();
  for (const T& e : *list) EncodeOptional(w, e);
  w->EndArray();
}

void Encode(Writer* w, const PortConfig& r) {
  const auto& k = keys::kPortConfig;
  w->BeginObject();
  w->Key(k[0]);
  w->String(r.protocol);
  w->Key(k[1]);
  w->String(r.target_protocol);
  w->Key(k[2]);
  w->Int(r.port);
  w->Key(k[3]);
  w->Int(r.target_port);
  w->Key(k[4]);
  w->String(r.server_name);
  w->Key(k[5]);
  w->String(r.action);
  w->Key(k[6]);
  w->String(r.redirect_url);
  w->Key(k[7]);
  EncodeList(w, r.routing_rules);
  w->EndObject();
}

void Encode(Writer* w, const RoutingData& r) {
  const auto& k = keys::kRoutingData;
  w->BeginObject();
  w->Key(k[0]);
  EncodeOptional(w, r.instance);
  w->Key(k[1]);
  EncodeOptional(w, r.lb);
  w->Key(k[2]);
  EncodeList(w, r.ports);
  w->EndObject();
}

void EncodeStrings(Writer* w, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    w->Null();
    return;
  }
  w->BeginArray();
  for (const std::string& s : *list) w->String(s);
  w->EndArray();
}

}  // namespace

// A null pointer writes null, which DecodeEach hands on as an absent definition.
void EncodeServiceDefinition(Writer* w, const ServiceDefinition* def) {
  if (!def) {
    w->Null();
    return;
  }
  const ServiceDefinition& d = *def;
  const auto& k = keys::kServiceDefinition;
  w->BeginObject();
  w->Key(k[0]);
  w->Int(d.id);
  w->Key(k[1]);
  w->String(d.name);
  w->Key(k[2]);
  w->String(d.kind);
  w->Key(k[3]);
  // Written as a bare count, as the timeout is.
  w->Int(d.idle_time_mins.count());
  w->Key(k[4]);
  w->String(d.host_name);
  w->Key(k[5]);
  EncodeStrings(w, d.custom_domains);
  w->Key(k[6]);
  w->Bool(d.match_all_subdomains);
  w->Key(k[7]);
  w->Bool(d.disabled);
  w->Key(k[8]);
  w->String(d.created_by);
  w->Key(k[9]);
  EncodeOptional(w, d.routing);
  w->Key(k[10]);
  EncodeOptional(w, d.health_check);
  w->Key(k[11]);
  // Both times are always written as formatted strings, never as null.
  w->String(FormatRFC3339(d.created_at));
  w->Key(k[12]);
  w->String(FormatRFC3339(d.updated_at));
  // Key 13 is "account_identifier"; it carries remote_account.
  w->Key(k[13]);
  w->String(d.remote_account);
  w->EndObject();
}

// Produces {"path": path, "service": definition or null} and returns the writer's text.
std::string EncodeUsage(std::string_view path, const ServiceDefinition* def) {
  Writer w;
  w.BeginObject();
  w.Key("path");
  w.String(path);
  w.Key("service");
  EncodeServiceDefinition(&w, def);
  w.EndObject();
  return w.Take();
}

}  // namespace thrum::internal
