// The JSON form of service definitions; the rules are in service_codec.h.
//
// Each record has one table of its fields, in declaration order: the JSON key
// and the member, named together once. The member's type picks how the value is
// read and written, and whether it may be absent (a std::optional record or list,
// null in JSON). The tables drive the decoding, the encoding and the choice of
// what the reading may keep as bytes alone.
#include "client/internal/service_codec.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/decoder.h"
#include "base/json/reader.h"

namespace thrum::internal {
namespace {

using json::Decoder;
using json::Target;
using json::Value;
using json::Writer;

// What a field holds in JSON: a plain value, a nested record (an object or
// null) or a list (an array or null).
enum class Shape { kValue, kRecord, kList };

template <typename T>
constexpr Shape kShapeOf = Shape::kValue;
template <typename T>
constexpr Shape kShapeOf<std::optional<T>> = Shape::kRecord;
template <typename T>
constexpr Shape kShapeOf<std::optional<std::vector<T>>> = Shape::kList;

// One field of record R.
template <typename R>
struct Field {
  std::string_view key;
  Shape shape;
  void (*decode)(Value v, R* out, Decoder& d, Target t);
  void (*encode)(Writer* w, const R& r);
};

// The name of record R in error texts (kName) and its fields (kFields).
template <typename R>
struct Record;

// Declared ahead for the codecs of nested records below.
template <typename R>
void DecodeRecord(Value v, R* out, Decoder& d, Target where);
template <typename R>
void EncodeRecord(Writer* w, const R& r);

// Reading a value into a member of each type. A null leaves the member as it is,
// except for a record or list, which it clears.
void DecodeValue(Value v, std::int64_t* out, Decoder& d, Target t) { d.Int64(v, out, t); }
void DecodeValue(Value v, std::string* out, Decoder& d, Target t) { d.String(v, out, t); }
void DecodeValue(Value v, bool* out, Decoder& d, Target t) { d.Bool(v, out, t); }
void DecodeValue(Value v, std::optional<std::vector<std::string>>* out, Decoder& d, Target t) {
  d.StringList(v, out, t);
}

void DecodeValue(Value v, Duration* out, Decoder& d, Target t) {
  std::int64_t n = out->count();
  d.Int64(v, &n, t, "duration");
  *out = Duration(n);
}

void DecodeValue(Value v, Time* out, Decoder& d, Target t) {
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

// A nested record: an object is decoded into the record already there (a
// duplicate key adds to it) or a new one.
template <typename T>
void DecodeValue(Value v, std::optional<T>* out, Decoder& d, Target t) {
  if (v.is_null()) {
    out->reset();
    return;
  }
  if (!*out) out->emplace();
  DecodeRecord(v, &**out, d, t);
}

// A list of nested records: an array gives a new list.
template <typename T>
void DecodeValue(Value v, std::optional<std::vector<std::optional<T>>>* out, Decoder& d, Target t) {
  if (v.is_null()) {
    out->reset();
    return;
  }
  if (v.kind() != json::Kind::kArray) {
    d.TypeError(v, t, "[]" + std::string(Record<T>::kName));
    return;
  }
  std::vector<std::optional<T>> list;
  v.ForEachElement([&](Value e) {
    if (!d.stopped()) DecodeValue(e, &list.emplace_back(), d, t);
  });
  *out = std::move(list);
}

// Writing a member of each type.
void EncodeValue(Writer* w, std::int64_t n) { w->Int(n); }
void EncodeValue(Writer* w, const std::string& s) { w->String(s); }
void EncodeValue(Writer* w, bool b) { w->Bool(b); }
void EncodeValue(Writer* w, Duration d) { w->Int(d.count()); }
void EncodeValue(Writer* w, const Time& t) { w->String(FormatRFC3339(t)); }

void EncodeValue(Writer* w, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    w->Null();
    return;
  }
  w->BeginArray();
  for (const std::string& s : *list) w->String(s);
  w->EndArray();
}

template <typename T>
void EncodeValue(Writer* w, const std::optional<T>& r) {
  if (r) {
    EncodeRecord(w, *r);
  } else {
    w->Null();
  }
}

template <typename T>
void EncodeValue(Writer* w, const std::optional<std::vector<std::optional<T>>>& list) {
  if (!list) {
    w->Null();
    return;
  }
  w->BeginArray();
  for (const std::optional<T>& e : *list) EncodeValue(w, e);
  w->EndArray();
}

template <typename P>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

// The field of member M under `key`.
template <auto M>
constexpr auto F(std::string_view key) {
  using R = typename MemberOf<decltype(M)>::Record;
  using T = typename MemberOf<decltype(M)>::Type;
  return Field<R>{key, kShapeOf<T>,
                  [](Value v, R* out, Decoder& d, Target t) { DecodeValue(v, &(out->*M), d, t); },
                  [](Writer* w, const R& r) { EncodeValue(w, r.*M); }};
}

template <>
struct Record<ServiceDefinition> {
  using D = ServiceDefinition;
  static constexpr std::string_view kName = "ServiceDefinition";
  static constexpr Field<D> kFields[] = {
      F<&D::id>("id"),
      F<&D::name>("name"),
      F<&D::kind>("kind"),
      F<&D::idle_time_mins>("idle_time_mins"),  // not converted
      F<&D::host_name>("host_name"),
      F<&D::custom_domains>("custom_domains"),
      F<&D::match_all_subdomains>("match_all_subdomains"),
      F<&D::disabled>("disabled"),
      F<&D::created_by>("created_by"),
      F<&D::routing>("routing"),
      F<&D::health_check>("health_check"),
      F<&D::created_at>("created_at"),
      F<&D::updated_at>("updated_at"),
      F<&D::remote_account>("account_identifier"),
  };
};

template <>
struct Record<RoutingData> {
  using D = RoutingData;
  static constexpr std::string_view kName = "RoutingData";
  static constexpr Field<D> kFields[] = {
      F<&D::instance>("instance"),
      F<&D::lb>("lb"),
      F<&D::ports>("ports"),
  };
};

template <>
struct Record<InstanceBasedRoutingData> {
  using D = InstanceBasedRoutingData;
  static constexpr std::string_view kName = "InstanceBasedRoutingData";
  static constexpr Field<D> kFields[] = {
      F<&D::protocol>("protocol"),
      F<&D::port>("port"),
      F<&D::filter_text>("filter_text"),
  };
};

template <>
struct Record<LoadBalancedRoutingData> {
  using D = LoadBalancedRoutingData;
  static constexpr std::string_view kName = "LoadBalancedRoutingData";
  static constexpr Field<D> kFields[] = {
      F<&D::port>("port"),
      F<&D::load_balancer_url>("loadbalancer_url"),
      F<&D::scaling_group>("scaling_group"),
      F<&D::desired_capacity>("desired_capacity"),
  };
};

template <>
struct Record<PortConfig> {
  using D = PortConfig;
  static constexpr std::string_view kName = "PortConfig";
  static constexpr Field<D> kFields[] = {
      F<&D::protocol>("protocol"),
      F<&D::target_protocol>("target_protocol"),
      F<&D::port>("port"),
      F<&D::target_port>("target_port"),
      F<&D::server_name>("server_name"),
      F<&D::action>("action"),
      F<&D::redirect_url>("redirect_url"),
      F<&D::routing_rules>("routing_rules"),
  };
};

template <>
struct Record<RoutingRule> {
  using D = RoutingRule;
  static constexpr std::string_view kName = "RoutingRule";
  static constexpr Field<D> kFields[] = {
      F<&D::path_match>("path_match"),
  };
};

template <>
struct Record<ServiceHealthCheck> {
  using D = ServiceHealthCheck;
  static constexpr std::string_view kName = "ServiceHealthCheck";
  static constexpr Field<D> kFields[] = {
      F<&D::protocol>("protocol"),
      F<&D::path>("path"),
      F<&D::port>("port"),
      F<&D::timeout>("timeout"),
  };
};

// The keys of R's fields, in order, for binding.
template <typename R>
constexpr auto KeysOf() {
  std::array<std::string_view, std::size(Record<R>::kFields)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = Record<R>::kFields[i].key;
  return keys;
}
template <typename R>
constexpr auto kKeys = KeysOf<R>();

// Binds the members of object v to R's fields and decodes each bound member in
// document order. Stops filling once the decoder stops.
template <typename R>
void DecodeRecord(Value v, R* out, Decoder& d, Target where) {
  if (v.kind() != json::Kind::kObject) {
    d.TypeError(v, where, Record<R>::kName);
    return;
  }
  v.ForEachMember([&](const std::string& key, Value f) {
    if (d.stopped()) return;
    const int i = json::FieldIndex(key, kKeys<R>);
    if (i < 0) return;
    const Field<R>& field = Record<R>::kFields[i];
    field.decode(f, out, d, {Record<R>::kName, field.key});
  });
}

template <typename R>
void EncodeRecord(Writer* w, const R& r) {
  w->BeginObject();
  for (const Field<R>& field : Record<R>::kFields) {
    w->Key(field.key);
    field.encode(w, r);
  }
  w->EndObject();
}

// The keys of the fields of `shape` in every record.
std::vector<std::string_view> KeysOfShape(Shape shape) {
  std::vector<std::string_view> keys;
  auto add = [&]<typename R>(const Record<R>&) {
    for (const Field<R>& field : Record<R>::kFields) {
      if (field.shape == shape) keys.push_back(field.key);
    }
  };
  add(Record<ServiceDefinition>());
  add(Record<RoutingData>());
  add(Record<InstanceBasedRoutingData>());
  add(Record<LoadBalancedRoutingData>());
  add(Record<PortConfig>());
  add(Record<RoutingRule>());
  add(Record<ServiceHealthCheck>());
  return keys;
}

// Whether an array or object in the payload is never looked into by the decoding
// (unknown, or a type error), so that it is read as its bytes alone.
bool NotDecoded(int depth, const std::string* key, json::Kind kind) {
  static const std::vector<std::string_view> records = KeysOfShape(Shape::kRecord);
  static const std::vector<std::string_view> lists = KeysOfShape(Shape::kList);
  if (!key) return kind != json::Kind::kObject;  // elements decoded are records
  if (depth == 1) return true;                   // a member of a root object
  if (kind == json::Kind::kObject) return json::FieldIndex(*key, records) < 0;
  return json::FieldIndex(*key, lists) < 0;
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
    DecodeRecord(e, &*def, d, {});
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

void EncodeServiceDefinition(Writer* w, const ServiceDefinition* def) {
  if (def) {
    EncodeRecord(w, *def);
  } else {
    w->Null();
  }
}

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
