// A pool of libcurl easy handles with a shared DNS and TLS session cache.
//
// Each easy handle keeps its own connection cache, so a handle taken from the
// pool brings the warm connections of its last use with it; this is how later
// requests avoid a new TCP and TLS handshake. Connection caches are deliberately
// not shared between handles: libcurl's shared connection cache must not be used
// by two threads at once. Only the DNS cache and the TLS session cache are shared
// (a CURLSH guarded by one mutex per kind of data), so even a fresh handle can
// resume a TLS session.
//
// Thread-safety: Acquire() and Release() may be called from any thread; a handle
// belongs to the caller between the two.
#ifndef THRUM_BASE_HTTP_CURL_POOL_H_
#define THRUM_BASE_HTTP_CURL_POOL_H_

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

namespace thrum::http {

// Calls curl_global_init once for the process; safe to call from any thread, and
// done before the first handle is made.
void EnsureCurlInitialized();

class CurlPool {
 public:
  // Keeps at most `max_idle` handles between uses; more may be out at once.
  explicit CurlPool(size_t max_idle);
  CurlPool(const CurlPool&) = delete;
  CurlPool& operator=(const CurlPool&) = delete;
  // Closes every pooled handle; handles still out must have been released.
  ~CurlPool();

  // A handle with default options, attached to the share, with the connections
  // of its last use; nullptr when libcurl cannot make one (out of memory).
  CURL* Acquire();
  // Resets the handle's options and takes it back; closes it when the pool is
  // full.
  void Release(CURL* handle);

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* pool);
  static void Unlock(CURL*, curl_lock_data data, void* pool);

  const size_t max_idle_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex mu_;
  std::vector<CURL*> idle_;  // most recently used last
};

}  // namespace thrum::http

#endif  // THRUM_BASE_HTTP_CURL_POOL_H_
