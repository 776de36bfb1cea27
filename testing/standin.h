// Test helpers around the local API stand-in (standin.py beside this file).
//
// Standin starts the stand-in as a child process, waits for its port, talks to
// its control interface over plain HTTP on loopback, and stops and reaps it when
// destroyed. The child also ends by itself when the test process dies (it exits
// when its standard input, a pipe from the test, reaches its end).
//
// Thread-safety: one Standin may be used from several threads; each control call
// opens its own connection.
//
// The namespace is thrum::testutil rather than thrum::testing, so that code inside
// namespace thrum can still name GoogleTest's `testing` unqualified.
#ifndef THRUM_TESTING_STANDIN_H_
#define THRUM_TESTING_STANDIN_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace thrum::testutil {

struct StandinOptions {
  // When set, the port also speaks TLS, with a throwaway CA and server certificate
  // made in this directory (or reused from it): ca.pem, server.pem, server.key.
  // The certificate names 127.0.0.1 and "api.thrum.test".
  std::string tls_dir{};
  bool http2 = false;        // offer HTTP/2 during the TLS handshake
  bool print_beats = false;  // print each usage update on stdout (see Output())
  std::vector<std::string> extra_args{};
};

// One request as the stand-in received it.
struct RecordedRequest {
  int seq = 0;
  int conn = 0;  // connection number, from 1; equal for a reused connection
  bool tls = false;
  std::string proto;    // "HTTP/1.1" or "HTTP/2"
  std::string proxied;  // "" direct, "forward", or "CONNECT host:port"
  std::string method;
  std::string target;                                        // the request target as sent
  std::string path;                                          // without the query
  std::string query;                                         // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;                                          // UTF-8, invalid bytes replaced

  // The value of the first header with this name (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
};

struct StandinStats {
  int connections = 0;  // connections that carried a recorded request
  int accepted = 0;     // every connection, control requests' included
  int tls_handshakes = 0;
  int tls_resumed = 0;
  int tls_failures = 0;
  int requests = 0;
};

class Standin {
 public:
  // Starts the stand-in and waits at most 30 s for its port.
  static Result<std::unique_ptr<Standin>> Start(const StandinOptions& options = {});
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;
  // Stops the child (SIGTERM, SIGKILL after 5 s) and reaps it.
  ~Standin();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path, and the same with https.
  std::string Url(std::string_view path) const;
  std::string TlsUrl(std::string_view path) const;
  // The CA certificate to trust (tls_dir + "/ca.pem").
  std::string ca_file() const { return tls_dir_ + "/ca.pem"; }

  Result<std::vector<RecordedRequest>> Requests() const;
  Result<StandinStats> Stats() const;
  // Adds scripted rules: a JSON object or an array of them (see README.md).
  Error AddRules(std::string_view rules_json) const;
  // Sets the payload that GET .../internal/services answers with (JSON text).
  Error SetServices(std::string_view payload_json) const;
  // Forgets records, rules, services and counters.
  Error Reset() const;

  // What the stand-in printed on stdout after its port line.
  std::string Output() const;
  // Waits until Output() contains `text`; false after `timeout`.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) const;

  // One control request; the answer's body, or an error for a non-200 answer.
  Result<std::string> Control(std::string_view method, std::string_view path,
                              std::string_view body) const;

 private:
  Standin() = default;
  void Drain();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string tls_dir_;
  std::thread reader_;
  mutable std::mutex mu_;
  mutable std::condition_variable output_changed_;
  std::string output_;
};

// Makes a throwaway CA and server certificate in `dir` (as tls_dir does) without
// starting a server.
Error MakeTestPki(const std::string& dir);

// The stand-in script in the source tree.
std::string StandinScript();

}  // namespace thrum::testutil

#endif  // THRUM_TESTING_STANDIN_H_
