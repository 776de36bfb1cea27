// Decoding the API's response envelope.
//
// Only the first JSON value of a body is read; whatever follows is ignored. Keys
// bind to fields without regard to letter case, an exact match winning; unknown
// keys are ignored; a later duplicate is decoded over the earlier one. An absent
// key or null leaves a field empty, except that null under "response" gives the
// payload text "null". "ts" must be an integer within 64 bits, "success" a
// boolean, "errors" an array of strings or null, "response" any value, kept as
// its exact text. A top-level null gives an empty envelope.
#ifndef THRUM_CLIENT_ENVELOPE_H_
#define THRUM_CLIENT_ENVELOPE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "client/client.h"

namespace thrum::client {

// Decodes body into a Response; the error is the JSON decoder's.
Result<Response> DecodeResponse(std::string_view body);

// The list as "[" + items separated by single blanks + "]"; "[]" when absent.
std::string FormatErrors(const std::optional<std::vector<std::string>>& errors);

}  // namespace thrum::client

#endif  // THRUM_CLIENT_ENVELOPE_H_
