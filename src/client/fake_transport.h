// Test helpers: a Transport that records requests and gives canned answers, and
// a logger whose lines are kept.
#ifndef THRUM_CLIENT_FAKE_TRANSPORT_H_
#define THRUM_CLIENT_FAKE_TRANSPORT_H_

#include <chrono>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/transport.h"
#include "base/log/log.h"

namespace thrum::client {

class FakeTransport : public http::Transport {
 public:
  Error RoundTrip(const http::Request& request, http::Response* response) override {
    requests.push_back(request);
    if (error) return error;
    *response = answer;
    return Error();
  }

  std::vector<http::Request> requests;
  http::Response answer{200, R"({"success":true,"response":null})"};
  Error error;  // when set, returned instead of the answer
};

// A logger at the default level whose lines go to `lines`.
class CapturingLogger {
 public:
  CapturingLogger()
      : logger_(log::Options{.sink = [this](std::string_view line) { lines.emplace_back(line); },
                             .now = [] { return std::chrono::system_clock::time_point(); },
                             .terminal = false}) {}

  log::Logger& logger() { return logger_; }
  std::vector<std::string> lines;

  // The lines without their leading time stamps.
  std::vector<std::string> Untimed() const {
    static const std::regex kTime(R"(^time="[^"]*" )");
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(std::regex_replace(l, kTime, ""));
    return out;
  }

 private:
  log::Logger logger_;
};

}  // namespace thrum::client

#endif  // THRUM_CLIENT_FAKE_TRANSPORT_H_
