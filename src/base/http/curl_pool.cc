/*
 * Keeps idle libcurl easy handles for reuse and attaches each handed-out handle to one CURLSH that
 * shares DNS and TLS session data under one mutex per kind. The share's callbacks receive this
 * pool as user data to reach share_locks_, so the pool must outlive every handle attached to it.
 */
#include "base/http/curl_pool.h"

#include <mutex>

namespace thrum::http {

void EnsureCurlInitialized() {
  static std::once_flag once;
  // call_once runs the initialization once even when several threads make pools at the same time,
  // the others waiting until it returns.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlPool::CurlPool(size_t max_idle) : max_idle_(max_idle) {
  EnsureCurlInitialized();
  share_ = curl_share_init();
  if (share_ == nullptr) return;  // then every handle keeps its own caches
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlPool::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlPool::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlPool::~CurlPool() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
  if (share_ != nullptr) curl_share_cleanup(share_);
}

// The mutex guards only the idle list, and curl_easy_init runs outside it. CURLOPT_SHARE is set on
// every acquire because Release's reset clears it.
CURL* CurlPool::Acquire() {
  CURL* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      handle = idle_.back();
      idle_.pop_back();
    }
  }
  if (handle == nullptr) handle = curl_easy_init();
  if (handle != nullptr && share_ != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  return handle;
}

void CurlPool::Release(CURL* handle) {
  // Clears every option, so that nothing points at the last caller's data; live
  // connections and caches stay with the handle.
  curl_easy_reset(handle);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Beyond max_idle_ the handle is closed outside the lock, along with its connections.
    if (idle_.size() < max_idle_) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

void CurlPool::Lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
  auto& locks = static_cast<CurlPool*>(pool)->share_locks_;
  if (static_cast<size_t>(data) < locks.size()) locks[data].lock();
}

void CurlPool::Unlock(CURL*, curl_lock_data data, void* pool) {
  auto& locks = static_cast<CurlPool*>(pool)->share_locks_;
  if (static_cast<size_t>(data) < locks.size()) locks[data].unlock();
}

}  // namespace thrum::http
