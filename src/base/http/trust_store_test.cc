#include "base/http/trust_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "testing/test_env.h"

namespace thrum::http {
namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n";
}

// Each case lays out a fixture root with the listed files and no environment.
TEST(ChooseTrustStoreTest, TakesTheFirstSystemBundleThatExists) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> file;  // relative to the root
    std::optional<std::string> dir;
  };
  const Case cases[] = {
      // Debian: the hashed roots beside the bundle are used in its place.
      {{"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/3513523f.0"},
       std::nullopt,
       "/etc/ssl/certs"},
      // A bundle copied alone (a container image): the file itself.
      {{"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/README"},
       "/etc/ssl/certs/ca-certificates.crt",
       std::nullopt},
      // RHEL: the Debian path is absent; names that only look hashed do not count.
      {{"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs/3513523f.pem",
        "/etc/ssl/certs/other.crt"},
       "/etc/pki/tls/certs/ca-bundle.crt",
       std::nullopt},
      // SUSE before the generic path; order of the list, not of the tree.
      {{"/etc/ssl/cert.pem", "/etc/ssl/ca-bundle.pem"}, "/etc/ssl/ca-bundle.pem", std::nullopt},
      {{"/etc/ssl/cert.pem"}, "/etc/ssl/cert.pem", std::nullopt},
  };
  for (const Case& c : cases) {
    testutil::TempDir root;
    for (const std::string& f : c.files) Touch(root.path() + f);
    TrustStore t = ChooseTrustStore([](const char*) { return std::nullopt; }, root.path());
    SCOPED_TRACE(c.files.front());
    EXPECT_EQ(t.source, TrustStore::Source::kSystem);
    EXPECT_EQ(t.file, c.file ? std::optional(root.path() + *c.file) : std::nullopt);
    EXPECT_EQ(t.dir, c.dir ? std::optional(root.path() + *c.dir) : std::nullopt);
  }
}

// Hashed roots alone, with no bundle (a folder mounted into a container).
TEST(ChooseTrustStoreTest, HashedRootsWithoutABundle) {
  testutil::TempDir root;
  Touch(root.path() + "/etc/ssl/certs/3513523f.0");
  TrustStore t = ChooseTrustStore([](const char*) { return std::nullopt; }, root.path());
  EXPECT_EQ(t.source, TrustStore::Source::kSystem);
  EXPECT_FALSE(t.file);
  EXPECT_EQ(t.dir, root.path() + "/etc/ssl/certs");
  EXPECT_EQ(t.Describe(), root.path() + "/etc/ssl/certs (hashed roots)");
}

TEST(ChooseTrustStoreTest, NothingFoundIsSaidAsSuch) {
  testutil::TempDir root;
  // A folder where a bundle is expected is not a bundle.
  fs::create_directories(root.path() + "/etc/ssl/cert.pem");
  TrustStore t = ChooseTrustStore([](const char*) { return std::nullopt; }, root.path());
  EXPECT_EQ(t.source, TrustStore::Source::kNone);
  EXPECT_FALSE(t.file);
  EXPECT_FALSE(t.dir);
  EXPECT_EQ(t.Describe(),
            "none found (looked for /etc/ssl/certs/ca-certificates.crt "
            "/etc/pki/tls/certs/ca-bundle.crt /etc/ssl/ca-bundle.pem /etc/ssl/cert.pem "
            "and hashed roots in /etc/ssl/certs)");
}

TEST(ChooseTrustStoreTest, EnvironmentWinsOverTheSystemPaths) {
  testutil::TempDir root;
  Touch(root.path() + "/etc/ssl/cert.pem");
  const std::map<std::string, std::string> env_cases[] = {
      {{"SSL_CERT_FILE", "/opt/roots.pem"}},
      {{"SSL_CERT_DIR", "/opt/a:/opt/b"}},
      {{"SSL_CERT_FILE", "/opt/roots.pem"}, {"SSL_CERT_DIR", "/opt/a"}},
  };
  for (const auto& env : env_cases) {
    auto getenv = [&](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    TrustStore t = ChooseTrustStore(getenv, root.path());
    EXPECT_EQ(t.source, TrustStore::Source::kEnvironment);
    EXPECT_EQ(t.file, getenv("SSL_CERT_FILE"));
    EXPECT_EQ(t.dir, getenv("SSL_CERT_DIR"));
  }
  TrustStore both = ChooseTrustStore(
      [](const char* name) -> std::optional<std::string> {
        return std::string(name) == "SSL_CERT_FILE" ? "/opt/roots.pem" : "/opt/a";
      },
      root.path());
  EXPECT_EQ(both.Describe(), "SSL_CERT_FILE /opt/roots.pem, SSL_CERT_DIR /opt/a");
}

}  // namespace
}  // namespace thrum::http
