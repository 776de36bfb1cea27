// The process-wide HTTP transport over libcurl.
//
// libcurl does the protocol work (TLS, HTTP/2, redirects, gzip, proxies,
// connection reuse). Written here, because libcurl has no option for it: the proxy
// choice (proxy_env.cc), the TLS handshake bound (libcurl bounds connect and
// handshake only together; see OnProgress), the body size bound, the mapping of
// failures to error texts (curl_error.cc), and the handle pool (curl_pool.cc).
#include "base/http/transport_curl.h"

#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/curl_error.h"
#include "base/http/curl_pool.h"
#include "base/http/proxy_env.h"
#include "base/http/trust_store.h"
#include "base/net/url.h"
#include "base/strings/strings.h"

#ifndef THRUM_VERSION
#define THRUM_VERSION "dev"
#endif

namespace thrum::http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl counts followed redirects: with 9, the redirect answer to the tenth
// request ends the call.
constexpr long kMaxRedirects = 9;
constexpr long kMaxConnectsPerHandle = 2;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kKeepAliveSeconds = 30;
constexpr char kUserAgent[] = "thrum/" THRUM_VERSION;
// Redirects to these never go through the proxy; the first request's host is
// checked by ProxyFor.
constexpr char kNoProxy[] = "localhost,127.0.0.0/8,::1";

// What the callbacks of one call share.
struct Call {
  CURL* handle = nullptr;
  const CurlOptions* options = nullptr;
  std::string body;
  bool body_too_large = false;
  // The current request's connection is ready (set up, or reused); requests
  // are sent only then.
  bool ready = false;
  // A new connection is being set up; `opened_peer` tells it from the one that
  // stood before, and `tcp_up` is when its TCP connection first was seen up.
  bool connecting = false;
  std::string opened_peer;
  std::optional<Clock::time_point> tcp_up;
  bool handshake_timed_out = false;
  // The request before the current one went over https; a redirect from there
  // to plain http is refused before anything is sent.
  bool after_https = false;
  bool downgrade_refused = false;
};

// The connection the handle talks on, as far as libcurl knows it yet: peer
// address and port and the local port, so a new connection differs from an old.
std::string Peer(CURL* handle) {
  char* ip = nullptr;
  long port = 0, local_port = 0;
  curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port);
  curl_easy_getinfo(handle, CURLINFO_LOCAL_PORT, &local_port);
  if (ip == nullptr || *ip == '\0') return "";
  return std::string(ip) + " " + std::to_string(port) + " " + std::to_string(local_port);
}

size_t OnBody(char* data, size_t size, size_t count, void* arg) {
  auto* call = static_cast<Call*>(arg);
  size_t n = size * count;
  if (call->body.size() + n > call->options->max_body_bytes) {
    call->body_too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  call->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* arg) {
  // A status line starts a new answer (after a redirect or an interim answer):
  // only the final answer's body is kept.
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) static_cast<Call*>(arg)->body.clear();
  return size * count;
}

curl_socket_t OnOpenSocket(void* arg, curlsocktype, curl_sockaddr* address) {
  auto* call = static_cast<Call*>(arg);
  call->ready = false;
  call->connecting = true;
  call->opened_peer = Peer(call->handle);
  call->tcp_up.reset();
  // Close-on-exec, so the agent's child processes never inherit a connection.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return strings::AsciiLower(text.substr(0, prefix.size())) == strings::AsciiLower(prefix);
}

// Called before each request of the call (the first, and each redirect's) is
// sent, once its connection stands.
int OnReady(void* arg, char*, char*, int, int) {
  auto* call = static_cast<Call*>(arg);
  char* url = nullptr;
  curl_easy_getinfo(call->handle, CURLINFO_EFFECTIVE_URL, &url);
  const std::string_view current = url != nullptr ? url : "";
  if (call->after_https && StartsWithNoCase(current, "http://")) {
    // A redirect must not take the call (with its API key) from TLS to plain text.
    call->downgrade_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  call->after_https = StartsWithNoCase(current, "https://");
  call->ready = true;
  call->connecting = false;
  return CURL_PREREQFUNC_OK;
}

// Bounds what comes between TCP connect and the first request on a new
// connection: the TLS handshake (and a proxy tunnel's set-up). libcurl calls this
// at least once a second during the whole call.
int OnProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* call = static_cast<Call*>(arg);
  if (!call->connecting) return 0;
  std::string peer = Peer(call->handle);
  if (peer.empty() || peer == call->opened_peer) return 0;  // TCP not up yet
  Clock::time_point now = Clock::now();
  if (!call->tcp_up) {
    call->tcp_up = now;
    return 0;
  }
  if (now - *call->tcp_up <= call->options->tls_handshake_timeout) return 0;
  call->handshake_timed_out = true;
  return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// "GET" -> "Get".
std::string MethodWord(const std::string& method) {
  return strings::AsciiUpper(std::string_view(method).substr(0, 1)) +
         strings::AsciiLower(std::string_view(method).substr(1));
}

Error TransportError(const Request& request, const std::string& url, const std::string& cause) {
  return Error::New(MethodWord(request.method) + " \"" + net::RedactPasswords(url) +
                    "\": " + cause);
}

bool IsToken(std::string_view name) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && kExtra.find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool HasHeader(const Request& request, std::string_view name) {
  for (const auto& [n, v] : request.headers) {
    if (strings::AsciiLower(n) == strings::AsciiLower(name)) {
      return true;
    }
  }
  return false;
}

// The header list for libcurl, or the cause why the headers cannot be sent.
// "Name;" sends an empty value ("Name:" would remove the header), and "Name:"
// removes one that libcurl would add by itself.
Result<curl_slist*> HeaderList(const Request& request) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown != nullptr) list = grown;
    return grown != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    std::string why;
    if (!IsToken(name)) why = "invalid header field name \"" + name + "\"";
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      why = "invalid header field value for \"" + name + "\"";
    }
    if (why.empty() && !add(value.empty() ? name + ";" : name + ": " + value)) {
      why = "out of memory";
    }
    if (!why.empty()) {
      curl_slist_free_all(list);
      return {nullptr, Error::New(why)};
    }
  }
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request, own)) add(std::string(own) + ":");
  }
  return {list, Error()};
}

struct Target {
  std::string scheme, host;
  int port = 0;
};

Result<Target> ParseTarget(const std::string& url) {
  Result<Target> out;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {{}, Error::New("out of memory")};
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_HOST, &host, 0);
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  if (rc == CURLUE_OK) {
    out.value = {scheme, host, std::atoi(port)};
  } else {
    out.err = Error::New(std::string("invalid URL (") + curl_url_strerror(rc) + ")");
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return out;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(const CurlOptions& options)
      : options_(options), pool_(options.max_idle_handles) {}

  Error RoundTrip(const Request& request, Response* response) override;

 private:
  CURLcode Configure(CURL* h, const Request& request, const std::string& proxy, curl_slist* headers,
                     Call* call, char* errbuf) const;
  CURLcode SetMethod(CURL* h, const Request& request) const;
  CURLcode SetTrust(CURL* h) const;
  Error Failure(CURL* h, CURLcode code, const Request& request, const std::string& proxy,
                const Call& call, const char* errbuf) const;

  const CurlOptions options_;
  CurlPool pool_;
};

Error CurlTransport::RoundTrip(const Request& request, Response* response) {
  if (request.method != "GET" && request.method != "POST") {
    return TransportError(request, request.url, "unsupported method \"" + request.method + "\"");
  }
  if (request.body && request.method != "POST") {
    return TransportError(request, request.url, "a request body needs POST");
  }
  Result<Target> target = ParseTarget(request.url);
  if (target.err) return TransportError(request, request.url, target.err.message());
  Result<std::string> proxy = ProxyFor(ProxySettingsFromEnvironment(), target.value.scheme,
                                       target.value.host, target.value.port);
  if (proxy.err)
    return TransportError(request, request.url, "proxyconnect: " + proxy.err.message());
  Result<curl_slist*> headers = HeaderList(request);
  if (headers.err) return TransportError(request, request.url, headers.err.message());

  CURL* h = pool_.Acquire();
  if (h == nullptr) {
    curl_slist_free_all(headers.value);
    return TransportError(request, request.url, "out of memory");
  }
  Call call;
  call.handle = h;
  call.options = &options_;
  char errbuf[CURL_ERROR_SIZE] = "";
  CURLcode code = Configure(h, request, proxy.value, headers.value, &call, errbuf);
  if (code == CURLE_OK) code = curl_easy_perform(h);
  Error err;
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response->status = static_cast<int>(status);
    response->body = std::move(call.body);
  } else {
    err = Failure(h, code, request, proxy.value, call, errbuf);
  }
  pool_.Release(h);  // resets the handle, so it no longer points at `call`
  curl_slist_free_all(headers.value);
  return err;
}

CURLcode CurlTransport::Configure(CURL* h, const Request& request, const std::string& proxy,
                                  curl_slist* headers, Call* call, char* errbuf) const {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  // Always set, also when empty: that keeps libcurl off the environment.
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, kNoProxy);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.call_timeout.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  set(CURLOPT_MAXCONNECTS, kMaxConnectsPerHandle);
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, call);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, call);
  set(CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, call);
  set(CURLOPT_PREREQFUNCTION, &OnReady);
  set(CURLOPT_PREREQDATA, call);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_XFERINFODATA, call);
  if (rc == CURLE_OK) rc = SetTrust(h);
  if (rc == CURLE_OK) rc = SetMethod(h, request);
  return rc;
}

CURLcode CurlTransport::SetMethod(CURL* h, const Request& request) const {
  if (request.method == "GET") return curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // POST with the body's length known in advance. CURLOPT_POST (never
  // CURLOPT_CUSTOMREQUEST) lets a 301/302/303 turn it into a GET.
  // libcurl reads the body only during the transfer, after this function has
  // returned: it must point into the request or at static storage.
  const size_t size = request.body ? request.body->size() : 0;
  const char* data = request.body ? request.body->data() : "";
  CURLcode rc = curl_easy_setopt(h, CURLOPT_POST, 1L);
  if (rc == CURLE_OK) {
    rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  }
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
  return rc;
}

CURLcode CurlTransport::SetTrust(CURL* h) const {
  CURLcode rc = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl does not read SSL_CERT_FILE and SSL_CERT_DIR itself. SSL_CERT_FILE
  // alone keeps libcurl's own folder, if it has one; SSL_CERT_DIR alone drops
  // libcurl's own bundle file. Without either, the system's store is found on
  // the distributions' paths (see trust_store.h); when none exists, libcurl's own
  // paths (if it was built with any) stay in use.
  const TrustStore trust = ProcessTrustStore();
  std::optional<std::string> file = trust.file;
  std::optional<std::string> dir = trust.dir;
  if (trust.source == TrustStore::Source::kEnvironment && !dir) {
    char* system_dir = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAPATH, &system_dir) == CURLE_OK && system_dir != nullptr) {
      dir = system_dir;
    }
  }
  // A chosen store replaces libcurl's own bundle file.
  if (rc == CURLE_OK && (file || dir)) {
    const char* info = file ? file->c_str() : nullptr;
    rc = curl_easy_setopt(h, CURLOPT_CAINFO, info);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, info);
  }
  if (rc == CURLE_OK && dir) {
    rc = curl_easy_setopt(h, CURLOPT_CAPATH, dir->c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, dir->c_str());
  }
  return rc;
}

Error CurlTransport::Failure(CURL* h, CURLcode code, const Request& request,
                             const std::string& proxy, const Call& call, const char* errbuf) const {
  // The URL of the failing request: the call's own until a redirect was followed.
  std::string url = request.url;
  long redirects = 0;
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (redirects > 0 && effective != nullptr) url = effective;

  if (code == CURLE_WRITE_ERROR && call.body_too_large) {
    return TransportError(
        request, url,
        "response body larger than " + std::to_string(options_.max_body_bytes) + " bytes");
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && call.downgrade_refused) {
    return TransportError(request, url, "refusing redirect from https to http");
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && call.handshake_timed_out) {
    return TransportError(
        request, url,
        "TLS handshake timeout (bound " + FormatDuration(options_.tls_handshake_timeout) + ")");
  }
  CurlFailure failure;
  failure.code = code;
  failure.url = url;
  failure.proxy = proxy;
  failure.connected = call.ready;
  failure.call_timeout = options_.call_timeout;
  failure.detail = errbuf;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &failure.os_errno);
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &failure.verify_result);
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &failure.connect_code);
  return TransportError(request, url, CurlCause(failure));
}

}  // namespace

std::unique_ptr<Transport> NewCurlTransport(const CurlOptions& options) {
  return std::make_unique<CurlTransport>(options);
}

const CurlOptions& DefaultCurlOptions() {
  static const CurlOptions options;
  return options;
}

Transport& Default() {
  // Never destroyed: a heartbeat thread may still be sending while the process
  // exits.
  static Transport* const transport = NewCurlTransport(DefaultCurlOptions()).release();
  return *transport;
}

}  // namespace thrum::http
