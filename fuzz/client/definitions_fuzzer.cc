// Service definitions: whatever decodes must encode to JSON that decodes back to
// the same definitions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/writer.h"
#include "client/internal/service_codec.h"

namespace {

// Sizes must match, an entry must be null exactly where the other's is, and non-null entries are
// compared by their own ==; so [null, A] equals [null, A] but [null] differs from [A].
bool Same(const thrum::internal::ServiceDefinitions& a,
          const thrum::internal::ServiceDefinitions& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i] != !b[i]) return false;
    if (a[i] && !(*a[i] == *b[i])) return false;
  }
  return true;
}

}  // namespace

// Input that does not decode is skipped; the rest is written back as one JSON array, one element
// per definition, then decoded again, and any error or difference aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = thrum::internal::DecodeServiceDefinitions(text);
  if (r.err) return 0;
  thrum::json::Writer w;
  w.BeginArray();
  for (const auto& def : r.value) thrum::internal::EncodeServiceDefinition(&w, def.get());
  w.EndArray();
  auto again = thrum::internal::DecodeServiceDefinitions(w.text());
  if (again.err || !Same(r.value, again.value)) std::abort();
  return 0;
}
