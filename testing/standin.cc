#include "testing/standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

// Passed to posix_spawn so that the child gets the test's environment.
extern char** environ;

namespace thrum::testutil {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kStartBound = std::chrono::seconds(30);
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr int kControlTimeoutSeconds = 10;

Error Errno(const std::string& what) { return Error::New(what + ": " + std::strerror(errno)); }

// THRUM_PYTHON picks the interpreter when it is set and not empty.
std::string Python() {
  const char* python = std::getenv("THRUM_PYTHON");
  return python != nullptr && *python != '\0' ? python : "/usr/bin/python3";
}

// Runs argv with stdin and stdout on the given descriptors (-1: inherit).
Result<pid_t> Spawn(const std::vector<std::string>& args, int in_fd, int out_fd) {
  // argv points into args, which must outlive the spawn; posix_spawn needs the array to end with a
  // null pointer.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are O_CLOEXEC, but the copies that dup2 makes on 0 and 1 do not carry that flag, so
  // the child keeps only these two.
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return {-1, Error::New("cannot start " + args[0] + ": " + std::strerror(rc))};
  return {pid, Error()};
}

// Reads from fd until a newline arrives or the deadline passes.
Result<std::string> ReadLine(int fd, Clock::time_point deadline) {
  std::string line;
  char c;
  while (true) {
    // The time left is worked out again before each byte, so the whole line shares one deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // poll returning 0 means the time ran out; -1 falls through to the read.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
      return {"", Error::New("the stand-in printed no port in time")};
    }
    // Reads one byte at a time so nothing after the newline is consumed; later output is left for
    // Drain.
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return {"", Error::New("the stand-in ended before printing its port")};
    if (c == '\n') return {line, Error()};
    line += c;
  }
}

// Waits for pid to end, up to the bound; false if it is still running.
bool Reap(pid_t pid, std::chrono::milliseconds bound) {
  Clock::time_point deadline = Clock::now() + bound;
  while (true) {
    pid_t done = waitpid(pid, nullptr, WNOHANG);
    // ECHILD, or any error other than EINTR, counts as ended, since there is nothing left to wait
    // for.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    usleep(10000);
  }
}

// Each header is a JSON pair [name, value].
std::string Header(const json& pair, int i) { return pair.at(i).get<std::string>(); }

// Fields that are missing keep their defaults; proxied is set only when it is a string.
// at("headers") throws when the record has no headers.
RecordedRequest ToRequest(const json& j) {
  RecordedRequest r;
  r.seq = j.value("seq", 0);
  r.conn = j.value("conn", 0);
  r.tls = j.value("tls", false);
  r.proto = j.value("proto", "");
  if (j.contains("proxied") && j.at("proxied").is_string()) r.proxied = j.at("proxied");
  r.method = j.value("method", "");
  r.target = j.value("target", "");
  r.path = j.value("path", "");
  r.query = j.value("query", "");
  r.body = j.value("body", "");
  for (const json& h : j.at("headers")) r.headers.emplace_back(Header(h, 0), Header(h, 1));
  return r;
}

Result<int> Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, Errno("socket")};
  timeval tv{kControlTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Error err = Errno("connect to the stand-in");
    close(fd);
    return {-1, err};
  }
  return {fd, Error()};
}

}  // namespace

// Compares names without regard to case and returns the first match. Lengths are compared first so
// that a prefix does not match.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  }
  return std::nullopt;
}

std::string StandinScript() { return std::string(THRUM_SOURCE_DIR) + "/testing/standin.py"; }

Error MakeTestPki(const std::string& dir) {
  Result<pid_t> child = Spawn({Python(), StandinScript(), "--make-pki", dir}, -1, -1);
  if (child.err) return child.err;
  int status = 0;
  // Waits again when a signal interrupts waitpid.
  while (waitpid(child.value, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal, or one exiting with any status but 0, counts as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error::New("making the test certificates in " + dir + " failed");
  }
  return Error();
}

Result<std::unique_ptr<Standin>> Standin::Start(const StandinOptions& options) {
  std::vector<std::string> args = {Python(), StandinScript(), "--exit-on-eof"};
  if (!options.tls_dir.empty()) args.insert(args.end(), {"--tls-dir", options.tls_dir});
  if (options.http2) args.push_back("--http2");
  if (options.print_beats) args.push_back("--print-beats");
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  // in carries the test's writes to the child's stdin; out carries the child's stdout back to the
  // test.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return {nullptr, Errno("pipe")};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {nullptr, Errno("pipe")};
  }
  Result<pid_t> child = Spawn(args, in[0], out[1]);
  // The parent closes the child's ends, so each side sees end of file once the other side closes.
  close(in[0]);
  close(out[1]);
  // Made before the error check, so that its destructor closes the parent's pipe ends on every
  // return below.
  std::unique_ptr<Standin> s(new Standin());
  s->stdin_fd_ = in[1];
  s->stdout_fd_ = out[0];
  s->tls_dir_ = options.tls_dir;
  if (child.err) return {nullptr, child.err};  // ~Standin closes the pipes
  s->pid_ = child.value;

  Result<std::string> line = ReadLine(s->stdout_fd_, Clock::now() + kStartBound);
  if (line.err) return {nullptr, line.err};
  // atoi gives 0 for text that is not a number, which the next check refuses.
  s->port_ = std::atoi(line.value.c_str());
  if (s->port_ <= 0) return {nullptr, Error::New("the stand-in printed \"" + line.value + "\"")};
  // The reader starts only after the port line is read, so ReadLine and Drain never read the pipe
  // at the same time.
  s->reader_ = std::thread([p = s.get()] { p->Drain(); });
  return {std::move(s), Error()};
}

Standin::~Standin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the child exits at end of input
  if (pid_ > 0) {
    // Waits up to kStopBound after SIGTERM, then sends SIGKILL and waits once more.
    kill(pid_, SIGTERM);
    if (!Reap(pid_, kStopBound)) {
      kill(pid_, SIGKILL);
      Reap(pid_, kStopBound);
    }
  }
  // Drain returns when read reports end of file, which happens once every process holding the
  // write end has closed it.
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

void Standin::Drain() {
  char buf[4096];
  while (true) {
    ssize_t n = read(stdout_fd_, buf, sizeof buf);
    // Reads again after EINTR; end of file or any other error ends the thread.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    output_.append(buf, static_cast<size_t>(n));
    // Wakes WaitForOutput so it checks its predicate against the new text.
    output_changed_.notify_all();
  }
}

std::string Standin::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string Standin::TlsUrl(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string Standin::Output() const {
  std::lock_guard<std::mutex> lock(mu_);
  return output_;
}

// Returns true as soon as text is in the output, at once when it is there already, and false when
// the timeout passes first.
bool Standin::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return output_changed_.wait_for(lock, timeout,
                                  [&] { return output_.find(text) != std::string::npos; });
}

Result<std::string> Standin::Control(std::string_view method, std::string_view path,
                                     std::string_view body) const {
  Result<int> fd = Connect(port_);
  if (fd.err) return {"", fd.err};
  // Connection: close lets the loop below read until the server closes, which marks the end of the
  // answer.
  std::string request = std::string(method) + " " + std::string(path) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  std::string answer;
  // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising SIGPIPE.
  bool ok = send(fd.value, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  char buf[65536];
  // recv returning 0 means the server closed. EINTR reads again, while a timeout from SO_RCVTIMEO
  // or any other error stops with ok false.
  for (ssize_t n; ok && (n = recv(fd.value, buf, sizeof buf, 0)) != 0;) {
    if (n < 0) ok = errno == EINTR;
    if (n > 0) answer.append(buf, static_cast<size_t>(n));
  }
  close(fd.value);
  // The headers end at the first blank line; the body is everything after it, with no use of
  // Content-Length.
  size_t split = answer.find("\r\n\r\n");
  if (!ok || split == std::string::npos) {
    return {"", Error::New("no answer from the stand-in to " + std::string(path))};
  }
  std::string content = answer.substr(split + 4);
  // Only status 200 counts as success; an answer such as "HTTP/1.1 400 ..." returns an error that
  // carries the body.
  if (!answer.starts_with("HTTP/1.1 200 ")) {
    return {"", Error::New("the stand-in refused " + std::string(path) + ": " + content)};
  }
  return {content, Error()};
}

Result<std::vector<RecordedRequest>> Standin::Requests() const {
  Result<std::string> text = Control("GET", "/_standin/requests", "");
  if (text.err) return {{}, text.err};
  // Parses without exceptions: invalid text gives a discarded value, which is not an array and is
  // refused below.
  json records = json::parse(text.value, nullptr, false);
  if (!records.is_array()) return {{}, Error::New("the stand-in's record is not a list")};
  std::vector<RecordedRequest> out;
  for (const json& r : records) out.push_back(ToRequest(r));
  return {out, Error()};
}

Result<StandinStats> Standin::Stats() const {
  Result<std::string> text = Control("GET", "/_standin/stats", "");
  if (text.err) return {{}, text.err};
  json j = json::parse(text.value, nullptr, false);
  if (!j.is_object()) return {{}, Error::New("the stand-in's stats are not an object")};
  // Fields that are missing read as 0; the values are given in the order of StandinStats' fields.
  return {{j.value("connections", 0), j.value("accepted", 0), j.value("tls_handshakes", 0),
           j.value("tls_resumed", 0), j.value("tls_failures", 0), j.value("requests", 0)},
          Error()};
}

Error Standin::AddRules(std::string_view rules_json) const {
  return Control("POST", "/_standin/rules", rules_json).err;
}

Error Standin::SetServices(std::string_view payload_json) const {
  return Control("POST", "/_standin/services", payload_json).err;
}

Error Standin::Reset() const { return Control("POST", "/_standin/reset", "").err; }

}  // namespace thrum::testutil
