# The static build (THRUM_STATIC): thrum and thrum-check as static-pie binaries
# that load no shared library, so that one binary runs on any Linux of its
# architecture. Libraries come from Debian's static archives, except those that
# scripts/static-deps builds from Debian's source packages into
# THRUM_STATIC_PREFIX (libcurl, prometheus-cpp's core). Included before the
# libraries are looked for.
option(THRUM_STATIC "Link thrum and thrum-check statically (see scripts/static-deps)" OFF)
set(THRUM_STATIC_PREFIX "" CACHE PATH "Prefix printed by scripts/static-deps")
if(NOT THRUM_STATIC)
  return()
endif()
if(NOT EXISTS "${THRUM_STATIC_PREFIX}/lib/libcurl.a")
  message(FATAL_ERROR "THRUM_STATIC needs THRUM_STATIC_PREFIX, the prefix scripts/static-deps prints")
endif()
if(THRUM_TESTS OR THRUM_SANITIZE OR THRUM_FUZZ)
  message(FATAL_ERROR "THRUM_STATIC builds the shipped binaries and the plain benchmarks only: turn THRUM_TESTS, THRUM_SANITIZE and THRUM_FUZZ off")
endif()

# Named directly: a cross build looks for packages only inside its root.
set(prometheus-cpp_DIR ${THRUM_STATIC_PREFIX}/lib/cmake/prometheus-cpp)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# Debian's compiler makes position-independent code by default, which static-pie
# needs; the objects are the same as the dynamic build's.
add_link_options(-static-pie)
# A cross build links the C library of its root, which Debian's security
# updates of glibc reach, rather than the cross compiler's own copy, which stays
# at the release's version: -B makes the compiler take the start files and the
# archives from the root's library folder first.
if(CMAKE_CROSSCOMPILING)
  add_link_options(-B${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/)
endif()
# A reference to a glibc function that needs NSS modules or the dynamic loader
# at run time (getaddrinfo, getpwnam, dlopen, ...) shows as a linker warning:
# it fails the build, since the binary could then not run on another system.
add_link_options(-Wl,--fatal-warnings)
# The functions that would load NSS modules or other shared objects are pointed
# at failing stand-ins (src/static/no_loader.cc, linked into each binary).
set(THRUM_STATIC_WRAPPED getaddrinfo freeaddrinfo gethostbyname getservbyname getservbyport_r
  getpwuid_r dlopen)
foreach(function IN LISTS THRUM_STATIC_WRAPPED)
  add_link_options(-Wl,--wrap=${function})
endforeach()

# libcurl as scripts/static-deps built it, with the archives it needs. Plain
# library names: a static link takes each from its archive.
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${THRUM_STATIC_PREFIX}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${THRUM_STATIC_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "nghttp2;ssl;crypto;cares;z;Threads::Threads")
set(CURL_FOUND TRUE)

# toml++ compiled into the binary from its headers rather than linked from
# Debian's shared library.
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1")
set(tomlplusplus_FOUND TRUE)
