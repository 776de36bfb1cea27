// Query strings: parsing must not fail unsafely, and encoding what was parsed
// must parse back to the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/net/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view query(reinterpret_cast<const char*>(data), size);
  auto values = thrum::net::ParseQuery(query);
  thrum::Error err;
  if (thrum::net::ParseQuery(thrum::net::EncodeQuery(values), &err) != values || err) {
    std::abort();
  }
  return 0;
}
