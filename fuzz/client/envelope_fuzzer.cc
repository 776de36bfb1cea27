// The response envelope: decoding must not fail unsafely, and the payload it
// keeps must itself be one well-formed JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.h"
#include "client/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto r = thrum::client::DecodeResponse(body);
  if (!r.err && !r.value.response.empty() && thrum::json::ParseWhole(r.value.response).err) {
    std::abort();
  }
  return 0;
}
