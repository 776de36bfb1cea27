// The product's catalogue of metric families.
//
// Eighteen counter and gauge families in the namespace "vr" (full name "vr_" plus
// the name), each told apart by its label names; a gauge family without label
// names holds a single gauge. They are only created: none is registered with a
// metrics registry or exposed, and nothing in this program updates them.
//
// Thread-safety: the families are made once (SetUp, or the first Catalogue call)
// and read-only afterwards.
#ifndef THRUM_PRODUCT_METRICS_H_
#define THRUM_PRODUCT_METRICS_H_

#include <string>
#include <vector>

namespace thrum::product::metrics {

enum class Kind { kCounter, kGauge };

// One created family as it stands.
struct FamilyDescription {
  std::string variable;  // the package's name for it, e.g. "asWarmup"
  Kind kind;
  std::string full_name;  // as the created family reports it, e.g. "vr_as_warmup_total"
  std::string help;
  std::vector<std::string> label_names;
};

// Creates the families in catalogue order, once.
void SetUp();

namespace internal {
// The families, created if need be, in catalogue order. The families themselves
// are private to the package.
std::vector<FamilyDescription> Catalogue();
}  // namespace internal

}  // namespace thrum::product::metrics

#endif  // THRUM_PRODUCT_METRICS_H_
