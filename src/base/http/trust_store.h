// Where the roots that servers' certificates are checked against are read from.
//
// SSL_CERT_FILE and SSL_CERT_DIR, when either is set, name the bundle file and the
// hashed folder (a colon-separated list). Without both, the first bundle that
// exists among the paths the Linux distributions use is taken (kSystemBundles),
// so one binary finds the roots on any of them. When the bundle's own folder
// also holds the same roots hashed (as Debian, Ubuntu and Alpine keep them), the
// folder is used instead of the file: looking roots up there loads only those a
// server's chain needs, where parsing the whole bundle costs about 1 MiB and
// 25 ms for each connection handle. With no bundle at all, hashed roots in
// /etc/ssl/certs alone (a folder mounted into a container) are used.
#ifndef THRUM_BASE_HTTP_TRUST_STORE_H_
#define THRUM_BASE_HTTP_TRUST_STORE_H_

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace thrum::http {

// The distributions' bundle files, in the order they are looked for.
inline constexpr std::array<std::string_view, 4> kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",    // RHEL, Fedora, Amazon Linux
    "/etc/ssl/ca-bundle.pem",              // SUSE
    "/etc/ssl/cert.pem",
};

// Where hashed roots are looked for when no bundle exists.
inline constexpr std::string_view kSystemHashedDir = "/etc/ssl/certs";

struct TrustStore {
  enum class Source { kEnvironment, kSystem, kNone };
  Source source = Source::kNone;
  std::optional<std::string> file;  // a bundle of PEM certificates
  std::optional<std::string> dir;   // hashed folder(s)
  // The system bundle found, when `source` is kSystem (also when `dir` is used
  // in its place); empty when only hashed roots were found.
  std::string bundle;

  // One line for people: which file or folder the roots come from.
  std::string Describe() const;
};

// The trust store for an environment. `root` prefixes every system path looked
// at (tests give a fixture tree); the paths in the result carry it too.
TrustStore ChooseTrustStore(const std::function<std::optional<std::string>(const char*)>& getenv,
                            std::string_view root = "");

// The trust store of this process: the environment as it is now; the search of
// the system's paths is made once per process and kept.
TrustStore ProcessTrustStore();

}  // namespace thrum::http

#endif  // THRUM_BASE_HTTP_TRUST_STORE_H_
