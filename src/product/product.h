// The product's shared definitions, set up once at process start.
//
// The product's shared packages (vr, user, cloud, cloud/vazure, metrics, cron,
// schedules) declare sentinel errors, metric families and schedule-parser tables
// that every program of the product makes at start. This program makes them and
// uses none of them. The product-wide configuration pass runs in the middle of the
// set-up, as it does in every program of the product.
#ifndef THRUM_PRODUCT_PRODUCT_H_
#define THRUM_PRODUCT_PRODUCT_H_

#include <functional>

namespace thrum::product {

// Sets up the definitions in their order: the sentinel errors of vr, user, cloud
// and cloud/vazure; the product-wide configuration pass (config::InitConfigParsing
// with an empty path, which may print on standard output); the metric families;
// the schedule-parser settings and tables; the sentinel errors of schedules.
// Called once, on the main thread, before the command line is looked at.
void SetUp();

// The same with another configuration pass in the middle (tests).
void SetUp(const std::function<void()>& config_pass);

}  // namespace thrum::product

#endif  // THRUM_PRODUCT_PRODUCT_H_
