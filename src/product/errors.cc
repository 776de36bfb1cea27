/*
 * Defines the product's named errors, one accessor per sentinel, grouped by namespace. Each
 * accessor returns the same object on every call. Each SetUpErrors() calls its namespace's
 * accessors so the sentinels are built before first use.
 */
#include "product/errors.h"

// Each sentinel lives in a function-local static: made once, on first use, safely
// from any thread.
#define THRUM_SENTINEL(name, text)           \
  const Error& name() {                      \
    static const Error e = Error::New(text); \
    return e;                                \
  }

namespace thrum::product {

namespace vr {
THRUM_SENTINEL(InvalidToken, "invalid token")
THRUM_SENTINEL(ExpiredToken, "expired token")
THRUM_SENTINEL(ErrAlreadyLocked, "Already locked by someother process")
THRUM_SENTINEL(ErrRateLimitExceeded, "Rate limit exceeded")
THRUM_SENTINEL(ErrStopRetry, "")
void SetUpErrors() {
  // Calling an accessor builds its sentinel; the returned reference is not needed.
  InvalidToken();
  ExpiredToken();
  ErrAlreadyLocked();
  ErrRateLimitExceeded();
  ErrStopRetry();
}
}  // namespace vr

namespace user {
THRUM_SENTINEL(ErrAuthFailure, "Email and password not matching")
THRUM_SENTINEL(ErrTaken, "Email is already taken")
void SetUpErrors() {
  ErrAuthFailure();
  ErrTaken();
}
}  // namespace user

namespace cloud {
THRUM_SENTINEL(ErrRuleUpdate, "Rule update failed")
void SetUpErrors() { ErrRuleUpdate(); }

namespace vazure {
namespace internal {
THRUM_SENTINEL(ErrInvalidResourceID, "invalid resource ID")
THRUM_SENTINEL(ErrMissingTag, "missing tag")
THRUM_SENTINEL(PriceNotFoundErr, "no rows found while retrieving spot and od price")
}  // namespace internal
// Builds only the three internal sentinels; ErrRuleUpdate is built by cloud::SetUpErrors().
void SetUpErrors() {
  internal::ErrInvalidResourceID();
  internal::ErrMissingTag();
  internal::PriceNotFoundErr();
}
}  // namespace vazure
}  // namespace cloud

namespace schedules {
namespace internal {
THRUM_SENTINEL(ErrNoResources, "No resources matching filter criteria")
}  // namespace internal
THRUM_SENTINEL(BusySnapshoting, "busy snapshoting")
THRUM_SENTINEL(InstanceBusy, "Instance Busy")
void SetUpErrors() {
  // Builds the internal sentinel and this namespace's own two alike.
  internal::ErrNoResources();
  BusySnapshoting();
  InstanceBusy();
}
}  // namespace schedules

}  // namespace thrum::product
