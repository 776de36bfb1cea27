// The sentinel errors of the product's shared packages.
//
// Each is one error value, made once (on first use; SetUp makes them in their
// order), compared by identity and never changed. Names in an `internal` namespace
// are private to their package and declared here only for the set-up and tests.
//
// Thread-safety: any thread may read them.
#ifndef THRUM_PRODUCT_ERRORS_H_
#define THRUM_PRODUCT_ERRORS_H_

#include "base/error.h"

namespace thrum::product {

namespace vr {
const Error& InvalidToken();          // "invalid token" (api key auth)
const Error& ExpiredToken();          // "expired token" (api key auth)
const Error& ErrAlreadyLocked();      // "Already locked by someother process" (distmutex)
const Error& ErrRateLimitExceeded();  // "Rate limit exceeded" (rate limiter)
// Stops a retry loop. Its text is empty, yet it is an error like any other.
const Error& ErrStopRetry();
// Makes the package's sentinels in their order.
void SetUpErrors();
}  // namespace vr

namespace user {
const Error& ErrAuthFailure();  // "Email and password not matching"
const Error& ErrTaken();        // "Email is already taken"
void SetUpErrors();
}  // namespace user

namespace cloud {
const Error& ErrRuleUpdate();  // "Rule update failed" (load balancer)
void SetUpErrors();

namespace vazure {
namespace internal {
const Error& ErrInvalidResourceID();  // "invalid resource ID"
const Error& ErrMissingTag();         // "missing tag"
const Error& PriceNotFoundErr();      // "no rows found while retrieving spot and od price"
}  // namespace internal
void SetUpErrors();
}  // namespace vazure
}  // namespace cloud

namespace schedules {
namespace internal {
const Error& ErrNoResources();  // "No resources matching filter criteria"
}  // namespace internal
const Error& BusySnapshoting();  // "busy snapshoting" (snapshot lock)
const Error& InstanceBusy();     // "Instance Busy" (snapshot lock)
void SetUpErrors();
}  // namespace schedules

}  // namespace thrum::product

#endif  // THRUM_PRODUCT_ERRORS_H_
