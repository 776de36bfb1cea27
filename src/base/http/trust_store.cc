/*
 * Picks where certificate roots are read from: the environment first, then a fixed list of system
 * bundle paths, then a hashed folder. SystemTrustStore walks kSystemBundles in order and takes the
 * first regular file, using its folder instead when that folder holds a hash-named entry. Choose
 * puts the environment ahead of that search. ProcessTrustStore keeps the system search in a
 * function-local static but rereads the environment on every call, and Describe turns the result
 * into one line chosen by source.
 */
#include "base/http/trust_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace thrum::http {
namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether an entry's name is OpenSSL's hash form of a certificate: eight hex
// digits, a dot, a decimal sequence number ("3513523f.0").
bool IsHashName(std::string_view name) {
  // Eight hex digits, a dot and at least one digit make ten characters. Only lowercase hex passes,
  // so "3513523F.0" and "3513523f.pem" are both rejected.
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  for (size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Whether `dir` holds at least one hashed certificate; reads only up to the first.
bool IsHashedDir(const std::string& dir) {
  // The deleter closes the handle on every return, including the early true.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return false;
  while (const dirent* e = ::readdir(d.get())) {
    if (IsHashName(e->d_name)) return true;
  }
  return false;
}

TrustStore SystemTrustStore(std::string_view root) {
  TrustStore t;
  for (std::string_view path : kSystemBundles) {
    std::string bundle = std::string(root) + std::string(path);
    // A directory at a bundle path fails IsFile and is skipped.
    if (!IsFile(bundle)) continue;
    t.source = TrustStore::Source::kSystem;
    t.bundle = bundle;
    // The bundle's own folder: for root "/r" and the first listed path this is "/r/etc/ssl/certs".
    std::string dir = bundle.substr(0, bundle.rfind('/'));
    // Exactly one of dir and file is set here, while bundle keeps the path for Describe either
    // way.
    if (IsHashedDir(dir)) {
      t.dir = dir;
    } else {
      t.file = bundle;
    }
    return t;
  }
  // Reached only when no listed bundle path is a regular file.
  std::string dir = std::string(root) + std::string(kSystemHashedDir);
  if (IsHashedDir(dir)) {
    t.source = TrustStore::Source::kSystem;
    t.dir = dir;
  }
  return t;
}

std::optional<std::string> ProcessEnv(const char* name) {
  const char* value = std::getenv(name);
  // An unset and an empty variable both count as absent, so SSL_CERT_FILE= does not override the
  // system search.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

}  // namespace

std::string TrustStore::Describe() const {
  switch (source) {
    case Source::kEnvironment: {
      std::string out;
      if (file) out = "SSL_CERT_FILE " + *file;
      // Joins with ", " only when both are set, giving "SSL_CERT_FILE /opt/roots.pem, SSL_CERT_DIR
      // /opt/a".
      if (dir) out += std::string(out.empty() ? "" : ", ") + "SSL_CERT_DIR " + *dir;
      return out;
    }
    case Source::kSystem:
      // For stores built by SystemTrustStore, bundle is empty only on the hashed-folder path,
      // where dir is always set.
      if (bundle.empty()) return *dir + " (hashed roots)";
      return dir ? *dir + " (the hashed roots beside " + bundle + ")" : bundle;
    case Source::kNone:
      break;
  }
  std::string out = "none found (looked for";
  for (std::string_view path : kSystemBundles) out += " " + std::string(path);
  return out + " and hashed roots in " + std::string(kSystemHashedDir) + ")";
}

namespace {

// The store the environment names, else the one `system` finds.
template <typename Getenv, typename System>
TrustStore Choose(const Getenv& getenv, const System& system) {
  TrustStore t;
  t.file = getenv("SSL_CERT_FILE");
  t.dir = getenv("SSL_CERT_DIR");
  // Either variable alone selects the environment; the other stays nullopt and the system search
  // is not run.
  if (t.file || t.dir) {
    t.source = TrustStore::Source::kEnvironment;
    return t;
  }
  return system();
}

}  // namespace

TrustStore ChooseTrustStore(const std::function<std::optional<std::string>(const char*)>& getenv,
                            std::string_view root) {
  return Choose(getenv, [root] { return SystemTrustStore(root); });
}

TrustStore ProcessTrustStore() {
  // The system's paths are searched once per process; the environment each time.
  static const TrustStore system = SystemTrustStore("");
  return Choose(ProcessEnv, [] { return system; });
}

}  // namespace thrum::http
