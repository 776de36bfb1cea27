// Decoding of service definitions; the rules are in service_codec.h.
#include <functional>
#include <span>
#include <utility>

#include "base/json/decoder.h"
#include "base/json/reader.h"
#include "client/internal/service_codec.h"
#include "client/internal/service_keys.h"

namespace thrum::internal {
namespace {

using json::Decoder;
using json::Target;
using json::Value;

// Binds the members of object v to the fields named in `names` and calls set
// for each bound member in document order. Stops filling once the decoder stops.
void DecodeRecord(Value v, Decoder& d, Target where, std::string_view type,
                  std::span<const std::string_view> names,
                  const std::function<void(size_t, Value)>& set) {
  if (v.kind() != json::Kind::kObject) {
    d.TypeError(v, where, type);
    return;
  }
  v.ForEachMember([&](const std::string& key, Value f) {
    if (d.stopped()) return;
    int i = json::FieldIndex(key, names);
    if (i >= 0) set(static_cast<size_t>(i), f);
  });
}

void DecodeDuration(Value v, Duration* out, Decoder& d, Target t) {
  std::int64_t n = out->count();
  d.Int64(v, &n, t, "duration");
  *out = Duration(n);
}

void DecodeTime(Value v, Time* out, Decoder& d, Target t) {
  if (v.is_null()) return;
  if (v.kind() != json::Kind::kString) {
    d.Fail(Decoder::MakeTypeError(v, t, "time"));
    return;
  }
  auto parsed = ParseRFC3339(v.AsString());
  if (parsed.err) {
    d.Fail(parsed.err);
    return;
  }
  *out = parsed.value;
}

void Decode(Value v, RoutingRule* out, Decoder& d, Target where) {
  constexpr std::string_view kType = "RoutingRule";
  DecodeRecord(v, d, where, kType, keys::kRoutingRule, [&](size_t, Value f) {
    d.String(f, &out->path_match, {kType, keys::kRoutingRule[0]});
  });
}

void Decode(Value v, InstanceBasedRoutingData* out, Decoder& d, Target where) {
  constexpr std::string_view kType = "InstanceBasedRoutingData";
  DecodeRecord(v, d, where, kType, keys::kInstance, [&](size_t i, Value f) {
    Target t{kType, keys::kInstance[i]};
    if (i == 0) d.String(f, &out->protocol, t);
    if (i == 1) d.Int64(f, &out->port, t);
    if (i == 2) d.String(f, &out->filter_text, t);
  });
}

void Decode(Value v, LoadBalancedRoutingData* out, Decoder& d, Target where) {
  constexpr std::string_view kType = "LoadBalancedRoutingData";
  DecodeRecord(v, d, where, kType, keys::kLoadBalanced, [&](size_t i, Value f) {
    Target t{kType, keys::kLoadBalanced[i]};
    if (i == 0) d.Int64(f, &out->port, t);
    if (i == 1) d.String(f, &out->load_balancer_url, t);
    if (i == 2) d.String(f, &out->scaling_group, t);
    if (i == 3) d.Int64(f, &out->desired_capacity, t);
  });
}

void Decode(Value v, ServiceHealthCheck* out, Decoder& d, Target where) {
  constexpr std::string_view kType = "ServiceHealthCheck";
  DecodeRecord(v, d, where, kType, keys::kHealthCheck, [&](size_t i, Value f) {
    Target t{kType, keys::kHealthCheck[i]};
    if (i == 0) d.String(f, &out->protocol, t);
    if (i == 1) d.String(f, &out->path, t);
    if (i == 2) d.Int64(f, &out->port, t);
    if (i == 3) DecodeDuration(f, &out->timeout, d, t);
  });
}

// Declared ahead for the templates below, which name them before their bodies.
void Decode(Value v, PortConfig* out, Decoder& d, Target where);
void Decode(Value v, RoutingData* out, Decoder& d, Target where);

// A nested record: null clears it; an object is decoded into the record already
// there (a duplicate key adds to it) or a new one.
template <typename T>
void DecodeOptional(Value v, std::optional<T>* out, Decoder& d, Target t) {
  if (v.is_null()) {
    out->reset();
    return;
  }
  if (!*out) out->emplace();
  Decode(v, &**out, d, t);
}

// A list of nested records: null clears it; an array gives a new list.
template <typename T>
void DecodeList(Value v, std::optional<std::vector<std::optional<T>>>* out, Decoder& d, Target t,
                std::string_view list_type) {
  if (v.is_null()) {
    out->reset();
    return;
  }
  if (v.kind() != json::Kind::kArray) {
    d.TypeError(v, t, list_type);
    return;
  }
  std::vector<std::optional<T>> list;
  v.ForEachElement([&](Value e) {
    if (!d.stopped()) DecodeOptional(e, &list.emplace_back(), d, t);
  });
  *out = std::move(list);
}

void Decode(Value v, PortConfig* out, Decoder& d, Target where) {
  constexpr std::string_view kType = "PortConfig";
  DecodeRecord(v, d, where, kType, keys::kPortConfig, [&](size_t i, Value f) {
    Target t{kType, keys::kPortConfig[i]};
    switch (i) {
      case 0:
        d.String(f, &out->protocol, t);
        break;
      case 1:
        d.String(f, &out->target_protocol, t);
        break;
      case 2:
        d.Int64(f, &out->port, t);
        break;
      case 3:
        d.Int64(f, &out->target_port, t);
        break;
      case 4:
        d.String(f, &out->server_name, t);
        break;
      case 5:
        d.String(f, &out->action, t);
        break;
      case 6:
        d.String(f, &out->redirect_url, t);
        break;
      case 7:
        DecodeList(f, &out->routing_rules, d, t, "[]RoutingRule");
        break;
    }
  });
}

void Decode(Value v, RoutingData* out, Decoder& d, Target where) {
  constexpr std::string_view kType = "RoutingData";
  DecodeRecord(v, d, where, kType, keys::kRoutingData, [&](size_t i, Value f) {
    Target t{kType, keys::kRoutingData[i]};
    if (i == 0) DecodeOptional(f, &out->instance, d, t);
    if (i == 1) DecodeOptional(f, &out->lb, d, t);
    if (i == 2) DecodeList(f, &out->ports, d, t, "[]PortConfig");
  });
}

void Decode(Value v, ServiceDefinition* out, Decoder& d, Target where) {
  constexpr std::string_view kType = "ServiceDefinition";
  DecodeRecord(v, d, where, kType, keys::kServiceDefinition, [&](size_t i, Value f) {
    Target t{kType, keys::kServiceDefinition[i]};
    switch (i) {
      case 0:
        d.Int64(f, &out->id, t);
        break;
      case 1:
        d.String(f, &out->name, t);
        break;
      case 2:
        d.String(f, &out->kind, t);
        break;
      case 3:
        DecodeDuration(f, &out->idle_time_mins, d, t);
        break;
      case 4:
        d.String(f, &out->host_name, t);
        break;
      case 5:
        d.StringList(f, &out->custom_domains, t);
        break;
      case 6:
        d.Bool(f, &out->match_all_subdomains, t);
        break;
      case 7:
        d.Bool(f, &out->disabled, t);
        break;
      case 8:
        d.String(f, &out->created_by, t);
        break;
      case 9:
        DecodeOptional(f, &out->routing, d, t);
        break;
      case 10:
        DecodeOptional(f, &out->health_check, d, t);
        break;
      case 11:
        DecodeTime(f, &out->created_at, d, t);
        break;
      case 12:
        DecodeTime(f, &out->updated_at, d, t);
        break;
      case 13:
        d.String(f, &out->remote_account, t);
        break;
    }
  });
}

// Whether an array or object in the payload is never looked into by the decoding
// (unknown, or a type error), so that it is read as its bytes alone.
bool NotDecoded(int depth, const std::string* key, json::Kind kind) {
  static constexpr std::string_view kRecords[] = {"routing", "health_check", "instance", "lb"};
  static constexpr std::string_view kLists[] = {"ports", "routing_rules", "custom_domains"};
  if (!key) return kind != json::Kind::kObject;  // elements decoded are records
  if (depth == 1) return true;                   // a member of a root object
  if (kind == json::Kind::kObject) return json::FieldIndex(*key, kRecords) < 0;
  return json::FieldIndex(*key, kLists) < 0;
}

// Decodes each element of the payload as soon as it is read, hands it to `take`
// (an absent one for null) and drops it, until the decoding stops; gives the
// decoding's error. The reading goes on to the end either way: a syntax error
// anywhere is the error.
Error DecodeEach(std::string_view text,
                 const std::function<void(std::optional<ServiceDefinition>)>& take) {
  Decoder d;
  auto root = [&d](Value v) {
    if (!v.is_null() && v.kind() != json::Kind::kArray) d.TypeError(v, {}, "[]ServiceDefinition");
    return Error();
  };
  auto element = [&](const std::string* key, Value e) {
    if (key || d.stopped()) return;  // a member of a root object: already a type error
    if (e.is_null()) {
      take(std::nullopt);
      return;
    }
    std::optional<ServiceDefinition> def(std::in_place);
    Decode(e, &*def, d, {});
    take(std::move(def));
  };
  Error err = json::ReadWhole(text, {.root = root, .bytes_only = NotDecoded, .child = element});
  return err ? err : d.error();
}

std::shared_ptr<const ServiceDefinition> Shared(std::optional<ServiceDefinition> def) {
  return def ? std::make_shared<const ServiceDefinition>(std::move(*def)) : nullptr;
}

}  // namespace

Result<ServiceDefinitions> DecodeServiceDefinitions(std::string_view text) {
  Result<ServiceDefinitions> r;
  r.err = DecodeEach(text, [&](std::optional<ServiceDefinition> def) {
    r.value.push_back(Shared(std::move(def)));
  });
  if (r.err) r.value.clear();
  return r;
}

Result<ServiceLookup> DecodeFirstServiceDefinition(std::string_view text) {
  Result<ServiceLookup> r;
  r.err = DecodeEach(text, [&](std::optional<ServiceDefinition> def) {
    if (r.value.count++ == 0) r.value.first = Shared(std::move(def));
  });
  if (r.err) r.value = ServiceLookup();
  return r;
}

}  // namespace thrum::internal
