/*
 * Runs the product-wide set-up in a fixed order, with the configuration pass between the
 * cloud/vazure errors and the metrics. The no-argument form supplies
 * config::InitConfigParsing("").
 */
#include "product/product.h"

#include "config/config.h"
#include "product/cron.h"
#include "product/errors.h"
#include "product/metrics.h"

namespace thrum::product {

void SetUp(const std::function<void()>& config_pass) {
  vr::SetUpErrors();
  user::SetUpErrors();
  cloud::SetUpErrors();
  cloud::vazure::SetUpErrors();
  config_pass();
  metrics::SetUp();
  cron::SetUp();
  schedules::SetUpErrors();
}

void SetUp() {
  SetUp([] { config::InitConfigParsing(""); });
}

}  // namespace thrum::product
