// The smallest program that does what a heartbeat needs: it links libcurl and
// RE2 as the agent does, compiles and runs one expression, sends one POST over
// TLS, and then reports its own memory. agent_bench.sh sets the agent's figures
// beside these, measured on the same machine.
//
// Usage: min_post URL CA_FILE [HOLD_SECONDS]
// HOLD_SECONDS keeps the process (and its connection) alive after the report, so
// that its mappings can be compared with the agent's.
// Prints: min_post status=<http status> vmrss_kib=N rss_anon_kib=N pss_kib=N
#include <curl/curl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The value in KiB of `key` in a /proc file of "Key:   N kB" lines; -1 if absent.
long ProcField(const char* path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: min_post URL CA_FILE [HOLD_SECONDS]\n");
    return 2;
  }
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re("sleep .*300", options);
  const bool matched = RE2::PartialMatch("sleep decoy 300", re);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  const std::string body = R"({"path":"BEAT","service":null})";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, argv[1]);
  curl_easy_setopt(h, CURLOPT_CAINFO, argv[2]);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  // Measured while the handle still holds its connection, as the agent's pool
  // keeps its own between heartbeats.
  std::printf("min_post status=%ld matched=%d vmrss_kib=%ld rss_anon_kib=%ld pss_kib=%ld\n", status,
              matched ? 1 : 0, ProcField("/proc/self/status", "VmRSS"),
              ProcField("/proc/self/status", "RssAnon"),
              ProcField("/proc/self/smaps_rollup", "Pss"));
  std::fflush(stdout);
  if (argc == 4) sleep(static_cast<unsigned>(std::atoi(argv[3])));
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  curl_global_cleanup();
  if (rc != CURLE_OK) {
    std::fprintf(stderr, "min_post: %s\n", curl_easy_strerror(rc));
    return 1;
  }
  return 0;
}
