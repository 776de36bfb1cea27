// The JSON form of service definitions.
//
// Decoding (the payload of a lookup):
//  - the whole text must be well-formed JSON, else nothing is filled in;
//  - it must be an array of objects (an element may be null) or null, which gives
//    an empty list;
//  - keys bind to fields without regard to letter case, an exact match winning;
//    unknown keys are ignored; a later duplicate is decoded over the earlier one
//    (into the same nested record, if one is there already);
//  - an absent key or null leaves a field empty (null also clears a nested record
//    or a list);
//  - integers and durations must be integers without fraction or exponent within
//    64 bits; texts strings; booleans true or false; invalid UTF-8 in a string
//    reads as U+FFFD;
//  - a time must be null or an RFC 3339 string (rfc3339.h);
//  - a field of the wrong type is reported after the rest is filled in (the first
//    such error); a bad time stops the decoding at once. Either way the whole
//    decoding fails.
//
// Encoding: compact JSON; every field under its key, in declaration order;
// integers in decimal; absent records and lists as null, empty lists as [];
// strings escaped as json::AppendString() does; times by FormatRFC3339().
//
// Thread-safety: functions without state.
#ifndef THRUM_CLIENT_INTERNAL_SERVICE_CODEC_H_
#define THRUM_CLIENT_INTERNAL_SERVICE_CODEC_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/writer.h"
#include "client/internal/service.h"

namespace thrum::internal {

// Decodes the payload of a lookup by the rules above.
Result<ServiceDefinitions> DecodeServiceDefinitions(std::string_view json);

// Decodes the payload the same way, every element checked alike, but keeps only
// the first definition and the count, so that a huge list costs no more than
// one of its elements.
Result<ServiceLookup> DecodeFirstServiceDefinition(std::string_view json);

// Writes def as an object, or null when def is null.
void EncodeServiceDefinition(json::Writer* w, const ServiceDefinition* def);

// The body of a usage update: {"path":<path>,"service":<def or null>}.
std::string EncodeUsage(std::string_view path, const ServiceDefinition* def);

}  // namespace thrum::internal

#endif  // THRUM_CLIENT_INTERNAL_SERVICE_CODEC_H_
