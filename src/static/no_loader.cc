// Linked into the static binaries only, with -Wl,--wrap for each function below
// (cmake/static.cmake): every call that the bundled libraries make to these glibc
// functions lands here and fails cleanly.
//
// In a static binary these functions would load the machine's NSS modules or
// other shared objects, built against whatever glibc that machine has, into a
// process whose own glibc is a different one. Names are resolved by c-ares
// inside libcurl, which reads /etc/hosts and /etc/resolv.conf itself; nothing
// in the agent looks up services or users in process, or loads a module. The
// callers that remain are never reached by the agent's calls: OpenSSL's
// BIO_lookup, BIO_gethostbyname and module loader, c-ares' look-up of a service
// by name (libcurl gives it a port number) and by port, and libcurl's .netrc
// reading (never turned on), which would look up the user's home.
#include <dlfcn.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/types.h>

#include <cerrno>

extern "C" {

int __wrap_getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo** res) {
  if (res != nullptr) *res = nullptr;
  errno = ENOSYS;
  return EAI_SYSTEM;
}

void __wrap_freeaddrinfo(struct addrinfo*) {}

struct hostent* __wrap_gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

struct servent* __wrap_getservbyname(const char*, const char*) {
  return nullptr;
}

int __wrap_getpwuid_r(uid_t, struct passwd*, char*, size_t, struct passwd** result) {
  if (result != nullptr) *result = nullptr;
  return ENOENT;
}

int __wrap_getservbyport_r(int, const char*, struct servent*, char*, size_t,
                           struct servent** result) {
  if (result != nullptr) *result = nullptr;
  return ENOENT;
}

void* __wrap_dlopen(const char*, int) { return nullptr; }

}  // extern "C"
