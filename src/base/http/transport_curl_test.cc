// The libcurl transport against the local API stand-in over loopback.
#include "base/http/transport_curl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "testing/standin.h"
#include "testing/test_env.h"

namespace thrum::http {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testutil::RecordedRequest;
using testutil::Standin;
using testutil::StandinOptions;

using Headers = std::vector<std::pair<std::string, std::string>>;

const Headers kApiHeaders = {{"X-Api-Key", ""}, {"Content-Type", "application/json"}};

Request Get(const std::string& url, Headers headers = kApiHeaders) {
  return {"GET", url, std::move(headers), std::nullopt};
}

Request Post(const std::string& url, std::string body, Headers headers = kApiHeaders) {
  return {"POST", url, std::move(headers), std::move(body)};
}

// A loopback socket that listens but never accepts: TCP connects succeed (the
// kernel completes them) and then nothing is ever said.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port on which nobody listens.
int ClosedPort() {
  int port;
  { port = SilentListener().port(); }
  return port;
}

class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testutil::TempDir();
    other_pki_ = new testutil::TempDir();
    ASSERT_FALSE(testutil::MakeTestPki(pki_->path()));
    ASSERT_FALSE(testutil::MakeTestPki(other_pki_->path()));
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete other_pki_;
  }

  void SetUp() override {
    // The machine may export any of these; every test starts from a known state.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                             "no_proxy", "SSL_CERT_DIR"}) {
      env_.Set(name, std::nullopt);
    }
    env_.Set("SSL_CERT_FILE", ca_file());
  }

  static std::string ca_file() { return pki_->path() + "/ca.pem"; }
  static std::string other_ca_file() { return other_pki_->path() + "/ca.pem"; }

  std::unique_ptr<Standin> StartStandin(StandinOptions options = {}) {
    options.tls_dir = pki_->path();
    Result<std::unique_ptr<Standin>> started = Standin::Start(options);
    EXPECT_FALSE(started.err) << started.err.message();
    return std::move(started.value);
  }

  static std::vector<RecordedRequest> Requests(const Standin& standin) {
    Result<std::vector<RecordedRequest>> got = standin.Requests();
    EXPECT_FALSE(got.err) << got.err.message();
    return got.value;
  }

  // Sends with a fresh transport, so no connection of an earlier test is reused.
  Error Send(const Request& request, Response* response, CurlOptions options = {}) {
    return NewCurlTransport(options)->RoundTrip(request, response);
  }

  static testutil::TempDir* pki_;
  static testutil::TempDir* other_pki_;
  testutil::ScopedEnv env_;
};

testutil::TempDir* TransportTest::pki_ = nullptr;
testutil::TempDir* TransportTest::other_pki_ = nullptr;

TEST_F(TransportTest, SendsExactlyTheGivenHeadersAndBody) {
  auto standin = StartStandin();
  Response response;
  ASSERT_FALSE(Send(Get(standin->Url("/internal/services?a=b")), &response));
  std::string body = R"({"path":"BEAT","service":null})";
  ASSERT_FALSE(Send(Post(standin->Url("/internal/services/usage"), body), &response));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, StartsWith(R"({"ts":)"));

  std::vector<RecordedRequest> got = Requests(*standin);
  ASSERT_EQ(got.size(), 2u);
  std::string host = "127.0.0.1:" + std::to_string(standin->port());
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/internal/services?a=b");
  EXPECT_THAT(got[0].headers,
              UnorderedElementsAre(Pair("Host", host), Pair("User-Agent", StartsWith("thrum/")),
                                   Pair("Accept-Encoding", "gzip"), Pair("X-Api-Key", ""),
                                   Pair("Content-Type", "application/json")));
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].body, body);
  EXPECT_THAT(got[1].headers,
              UnorderedElementsAre(Pair("Host", host), Pair("User-Agent", StartsWith("thrum/")),
                                   Pair("Accept-Encoding", "gzip"), Pair("X-Api-Key", ""),
                                   Pair("Content-Type", "application/json"),
                                   Pair("Content-Length", std::to_string(body.size()))));
}

TEST_F(TransportTest, PassesAnyStatusAndDecodesGzip) {
  auto standin = StartStandin();
  ASSERT_FALSE(standin->AddRules(R"([{"path": "/fail", "status": 500, "body": "oops"},
                                     {"path": "/zip", "gzip": true, "body": "{\"success\":true}"}])"));
  Response response;
  ASSERT_FALSE(Send(Get(standin->Url("/fail")), &response));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "oops");
  ASSERT_FALSE(Send(Get(standin->Url("/zip")), &response));
  EXPECT_EQ(response.body, R"({"success":true})");
}

TEST_F(TransportTest, RedirectsRepeatAsGetOrKeepMethodAndBody) {
  struct Case {
    int status;
    const char* method;
    const char* body;
  } cases[] = {{301, "GET", ""},
               {302, "GET", ""},
               {303, "GET", ""},
               {307, "POST", "payload"},
               {308, "POST", "payload"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto standin = StartStandin();
    ASSERT_FALSE(standin->AddRules(R"([{"path": "/from", "status": )" + std::to_string(c.status) +
                                   R"(, "location": "/to"}, {"path": "/to", "body": "landed"}])"));
    Response response;
    ASSERT_FALSE(Send(Post(standin->Url("/from"), "payload"), &response));
    EXPECT_EQ(response.body, "landed");
    std::vector<RecordedRequest> got = Requests(*standin);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].path, "/to");
    EXPECT_EQ(got[1].method, c.method);
    EXPECT_EQ(got[1].body, c.body);
    EXPECT_EQ(got[1].Header("Content-Length").has_value(), *c.body != '\0');
    EXPECT_EQ(got[1].Header("X-Api-Key"), "");
  }
}

// A redirect from https to plain http is refused before its request is sent; any
// other change of scheme is followed.
TEST_F(TransportTest, RefusesARedirectFromHttpsToHttp) {
  auto standin = StartStandin();
  const std::string plain = standin->Url("/to");
  const std::string tls = standin->TlsUrl("/to");
  const std::string rules = R"([{"path": "/to", "always": true, "body": "landed"},
      {"path": "/down", "always": true, "status": 302, "location": ")" +
                            plain + R"("},
      {"path": "/up", "always": true, "status": 307, "location": ")" +
                            tls + R"("},
      {"path": "/updown", "always": true, "status": 302,
       "location": ")" + standin->TlsUrl("/down") +
                            R"("}])";
  struct Case {
    Request request;
    std::string error;  // empty: followed to "landed"
    std::vector<std::string> paths;
  } cases[] = {
      {Get(standin->TlsUrl("/down")),
       "Get \"" + plain + "\": refusing redirect from https to http",
       {"/down"}},
      {Post(standin->TlsUrl("/down"), "{}"),
       "Post \"" + plain + "\": refusing redirect from https to http",
       {"/down"}},
      {Get(standin->Url("/updown")),
       "Get \"" + plain + "\": refusing redirect from https to http",
       {"/updown", "/down"}},
      {Get(standin->Url("/up")), "", {"/up", "/to"}},
      {Get(standin->TlsUrl("/up")), "", {"/up", "/to"}},
      {Get(standin->Url("/down")), "", {"/down", "/to"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.url);
    ASSERT_FALSE(standin->Reset());
    ASSERT_FALSE(standin->AddRules(rules));
    Response response;
    Error err = Send(c.request, &response);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(response.body, "landed");
    } else {
      EXPECT_EQ(err.message(), c.error);
    }
    std::vector<std::string> paths;
    for (const RecordedRequest& r : Requests(*standin)) paths.push_back(r.path);
    EXPECT_EQ(paths, c.paths);
  }
}

// The empty body must outlive the call that sets it up: libcurl sends it during
// the transfer, and again after a 307.
TEST_F(TransportTest, PostWithoutABodySendsAnEmptyOne) {
  auto standin = StartStandin();
  ASSERT_FALSE(standin->AddRules(
      R"([{"path": "/from", "status": 307, "location": "/to"}, {"path": "/to", "body": "ok"}])"));
  Response response;
  ASSERT_FALSE(Send(Request{"POST", standin->Url("/from"), kApiHeaders, std::nullopt}, &response));
  EXPECT_EQ(response.body, "ok");
  const std::vector<RecordedRequest> got = Requests(*standin);
  ASSERT_EQ(got.size(), 2u);
  for (const RecordedRequest& r : got) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Content-Length"), "0");
  }
}

TEST_F(TransportTest, FollowsNineRedirectsAndStopsAtTheTenth) {
  auto standin = StartStandin();
  ASSERT_FALSE(standin->AddRules(R"({"path": "/hop", "times": 9, "location": "/hop"})"));
  Response response;
  ASSERT_FALSE(Send(Get(standin->Url("/hop")), &response));
  EXPECT_EQ(response.status, 404);  // the tenth request reached the API
  EXPECT_EQ(Requests(*standin).size(), 10u);

  ASSERT_FALSE(standin->Reset());
  ASSERT_FALSE(standin->AddRules(R"([{"path": "/start", "location": "/loop"},
                                     {"path": "/loop", "always": true, "location": "/loop"}])"));
  Error err = Send(Post(standin->Url("/start"), "{}"), &response);
  EXPECT_EQ(err.message(), "Post \"" + standin->Url("/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(Requests(*standin).size(), 10u);
}

TEST_F(TransportTest, RefusesWhatItMustNotSend) {
  auto standin = StartStandin();
  ASSERT_FALSE(
      standin->AddRules(R"({"path": "/away", "status": 302, "location": "file:///etc/passwd"})"));
  std::string url = standin->Url("/x");
  struct Case {
    Request request;
    std::string error;
  } cases[] = {
      {Get(url, {{"X-Api-Key", "a\r\nX-Evil: 1"}}),
       "Get \"" + url + "\": invalid header field value for \"X-Api-Key\""},
      {Get(url, {{"Bad Name", "v"}}),
       "Get \"" + url + "\": invalid header field name \"Bad Name\""},
      {{"PUT", url, {}, "x"}, "Put \"" + url + "\": unsupported method \"PUT\""},
      {Get("ftp://127.0.0.1/x"), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme"},
      // The failing request is the one to the redirect's target.
      {Get(standin->Url("/away")), "Get \"file:///etc/passwd\": unsupported protocol scheme"},
  };
  for (const Case& c : cases) {
    Response response;
    EXPECT_THAT(Send(c.request, &response).message(), StartsWith(c.error));
  }
  for (const RecordedRequest& r : Requests(*standin)) EXPECT_EQ(r.path, "/away");
}

TEST_F(TransportTest, RefusedConnection) {
  int port = ClosedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  std::string cause =
      "\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused";
  Response response;
  EXPECT_EQ(Send(Get(url), &response).message(), "Get \"" + url + cause);
  EXPECT_EQ(Send(Post(url, "{}"), &response).message(), "Post \"" + url + cause);
  // A password in the URL is not repeated in the error.
  std::string secret_url = "http://user:secret@127.0.0.1:" + std::to_string(port) + "/x";
  EXPECT_EQ(Send(Get(secret_url), &response).message(),
            "Get \"http://user:xxxxx@127.0.0.1:" + std::to_string(port) + "/x" + cause);
}

TEST_F(TransportTest, UsesTheProxyFromTheEnvironment) {
  auto proxy = StartStandin();
  env_.Set("HTTP_PROXY", proxy->Url(""));
  env_.Set("http_proxy", "http://127.0.0.1:" + std::to_string(ClosedPort()));  // upper case wins
  env_.Set("HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy->port()));
  Response response;
  ASSERT_FALSE(Send(Get("http://api.thrum.test/internal/services?host_name=h"), &response));
  EXPECT_THAT(response.body, HasSubstr(R"("host_name":"h")"));
  ASSERT_FALSE(Send(Post("https://api.thrum.test:8443/internal/services/usage", "{}"), &response));
  EXPECT_THAT(response.body, HasSubstr(R"("success":true)"));

  std::vector<RecordedRequest> got = Requests(*proxy);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].proxied, "forward");
  EXPECT_EQ(got[0].target, "http://api.thrum.test/internal/services?host_name=h");
  EXPECT_EQ(got[0].Header("Host"), "api.thrum.test");
  EXPECT_EQ(got[1].method, "CONNECT");
  EXPECT_EQ(got[1].target, "api.thrum.test:8443");
  EXPECT_THAT(got[1].headers, Not(Contains(Key("X-Api-Key"))));  // the key stays in the tunnel
  EXPECT_EQ(got[2].proxied, "CONNECT api.thrum.test:8443");
  EXPECT_TRUE(got[2].tls);
  EXPECT_EQ(got[2].Header("X-Api-Key"), "");
}

TEST_F(TransportTest, LoopbackNeverGoesThroughTheProxy) {
  auto proxy = StartStandin();
  auto api = StartStandin();
  env_.Set("HTTP_PROXY", proxy->Url(""));
  env_.Set("HTTPS_PROXY", proxy->Url(""));
  ASSERT_FALSE(proxy->AddRules(R"({"path": "/r", "location": ")" + api->Url("/final") + R"("})"));
  Response response;
  ASSERT_FALSE(Send(Get(api->Url("/a")), &response));
  ASSERT_FALSE(Send(Get("http://localhost:" + std::to_string(api->port()) + "/b"), &response));
  ASSERT_FALSE(Send(Get(api->TlsUrl("/c")), &response));
  // Also after a redirect from a proxied host.
  ASSERT_FALSE(Send(Get("http://api.thrum.test/r"), &response));

  EXPECT_EQ(Requests(*proxy).size(), 1u);
  std::vector<RecordedRequest> got = Requests(*api);
  ASSERT_EQ(got.size(), 4u);
  for (const RecordedRequest& r : got) EXPECT_EQ(r.proxied, "") << r.path;
  EXPECT_EQ(got[3].path, "/final");
}

TEST_F(TransportTest, VerifiesTheServerCertificate) {
  auto standin = StartStandin();
  std::string url = standin->TlsUrl("/internal/services");
  Response response;
  EXPECT_FALSE(Send(Get(url), &response));

  env_.Set("SSL_CERT_FILE", other_ca_file());
  EXPECT_EQ(Send(Get(url), &response).message(),
            "Get \"" + url + "\": x509: certificate signed by unknown authority");
  // SSL_CERT_DIR adds the roots of its directories.
  env_.Set("SSL_CERT_DIR", other_pki_->path() + "/certs:" + pki_->path() + "/certs");
  EXPECT_FALSE(Send(Get(url), &response));

  env_.Set("SSL_CERT_FILE", ca_file());
  env_.Set("SSL_CERT_DIR", std::nullopt);
  std::string wrong_name = "https://localhost:" + std::to_string(standin->port()) + "/x";
  EXPECT_EQ(Send(Get(wrong_name), &response).message(),
            "Get \"" + wrong_name + "\": x509: certificate is not valid for localhost");

  env_.Set("SSL_CERT_FILE", pki_->path() + "/missing.pem");
  EXPECT_THAT(Send(Get(url), &response).message(),
              StartsWith("Get \"" + url + "\": tls: cannot load the trusted certificates"));
  std::vector<RecordedRequest> got = Requests(*standin);
  EXPECT_EQ(got.size(), 2u);  // only the two trusted calls were answered
}

TEST_F(TransportTest, NegotiatesHttp2AndReusesOneConnection) {
  auto standin = StartStandin({.http2 = true});
  auto transport = NewCurlTransport({});
  Response response;
  ASSERT_FALSE(transport->RoundTrip(Get(standin->TlsUrl("/internal/services")), &response));
  ASSERT_FALSE(
      transport->RoundTrip(Post(standin->TlsUrl("/internal/services/usage"), "{}"), &response));
  EXPECT_THAT(response.body, HasSubstr(R"("success":true)"));

  std::vector<RecordedRequest> got = Requests(*standin);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].proto, "HTTP/2");
  EXPECT_EQ(got[0].conn, got[1].conn);
  EXPECT_EQ(got[1].body, "{}");
  EXPECT_THAT(got[1].headers, AllOf(Contains(Pair("x-api-key", "")),
                                    Contains(Pair("content-type", "application/json"))));
  Result<testutil::StandinStats> stats = standin->Stats();
  EXPECT_EQ(stats.value.connections, 1);
  EXPECT_EQ(stats.value.tls_handshakes, 1);
}

TEST_F(TransportTest, ReusesAnHttp1TlsConnection) {
  auto standin = StartStandin();
  auto transport = NewCurlTransport({});
  Response response;
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(transport->RoundTrip(Get(standin->TlsUrl("/internal/services")), &response));
  }
  Result<testutil::StandinStats> stats = standin->Stats();
  EXPECT_EQ(stats.value.requests, 3);
  EXPECT_EQ(stats.value.connections, 1);
  EXPECT_EQ(stats.value.tls_handshakes, 1);
}

TEST_F(TransportTest, BoundsTheBodySizeAfterDecompression) {
  auto standin = StartStandin();
  ASSERT_FALSE(standin->AddRules(R"([{"path": "/big", "size": 41943040},
                                     {"path": "/bomb", "size": 67108864, "gzip": true},
                                     {"path": "/edge", "always": true, "size": 1000}])"));
  Response response;
  for (const char* path : {"/big", "/bomb"}) {
    std::string url = standin->Url(path);
    EXPECT_EQ(Send(Get(url), &response).message(),
              "Get \"" + url + "\": response body larger than 33554432 bytes");
  }
  ASSERT_FALSE(Send(Get(standin->Url("/edge")), &response, {.max_body_bytes = 1000}));
  EXPECT_EQ(response.body.size(), 1000u);
  EXPECT_TRUE(Send(Get(standin->Url("/edge")), &response, {.max_body_bytes = 999}));
}

// The bounds of the process-wide transport. The tests below lower them to keep
// short; these are the values the agent runs with.
TEST(DefaultCurlOptionsTest, TheAgentsBounds) {
  const CurlOptions& options = DefaultCurlOptions();
  EXPECT_EQ(options.call_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.tls_handshake_timeout, std::chrono::seconds(10));
  EXPECT_EQ(options.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.max_body_bytes, 32u << 20);
  EXPECT_EQ(options.max_idle_handles, 50u);
}

TEST_F(TransportTest, BoundsTheWaitForTheAnswer) {
  auto standin = StartStandin();
  ASSERT_FALSE(standin->AddRules(R"({"path": "/slow", "delay": 3})"));
  std::string url = standin->Url("/slow");
  Response response;
  EXPECT_EQ(Send(Get(url), &response, {.call_timeout = std::chrono::milliseconds(500)}).message(),
            "Get \"" + url + "\": timeout awaiting response (bound 0.5s per call)");
}

TEST_F(TransportTest, BoundsTheTlsHandshake) {
  SilentListener silent;
  std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  Response response;
  EXPECT_EQ(Send(Get(url), &response, {.tls_handshake_timeout = std::chrono::seconds(1)}).message(),
            "Get \"" + url + "\": TLS handshake timeout (bound 1s)");

  // A slow answer after the handshake is not a slow handshake, on a new
  // connection or a reused one.
  auto standin = StartStandin();
  ASSERT_FALSE(standin->AddRules(R"({"path": "/slow", "times": 2, "delay": 2.5})"));
  auto transport = NewCurlTransport({.tls_handshake_timeout = std::chrono::seconds(1)});
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(transport->RoundTrip(Get(standin->TlsUrl("/slow")), &response));
  }
}

TEST_F(TransportTest, ReportsBrokenAnswers) {
  auto standin = StartStandin();
  ASSERT_FALSE(standin->AddRules(R"([{"path": "/drop", "drop": true},
                                     {"path": "/cut", "truncate": true, "body": "{\"succ"},
                                     {"path": "/badzip", "body": "not gzip",
                                      "headers": {"Content-Encoding": "gzip"}}])"));
  struct Case {
    const char* path;
    const char* cause;
  } cases[] = {
      {"/drop", "EOF: the server closed the connection without answering"},
      {"/cut", "unexpected EOF: the connection closed before the whole answer arrived"},
      {"/badzip", "gzip: invalid compressed response body"},
  };
  for (const Case& c : cases) {
    std::string url = standin->Url(c.path);
    Response response;
    EXPECT_THAT(Send(Get(url), &response).message(), StartsWith("Get \"" + url + "\": " + c.cause));
  }
}

TEST_F(TransportTest, DefaultServesTwoThreadsAtOnce) {
  auto standin = StartStandin({.http2 = true});
  constexpr int kCalls = 20;
  auto beat = [&](int thread, int* failures) {
    for (int i = 0; i < kCalls; ++i) {
      Response response;
      std::string body = std::to_string(thread) + "/" + std::to_string(i);
      Error err =
          Default().RoundTrip(Post(standin->TlsUrl("/internal/services/usage"), body), &response);
      if (err || response.status != 400) ++*failures;  // the body is not JSON: refused
    }
  };
  int failures[2] = {0, 0};
  std::thread a(beat, 0, &failures[0]);
  std::thread b(beat, 1, &failures[1]);
  a.join();
  b.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
  Result<testutil::StandinStats> stats = standin->Stats();
  EXPECT_EQ(stats.value.requests, 2 * kCalls);
  EXPECT_LE(stats.value.connections, 2);  // each pooled handle keeps its connection
}

}  // namespace
}  // namespace thrum::http
