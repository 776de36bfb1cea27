// The bundled-versions list of this build: generated from the list the static
// build's libraries were made with, empty in a build linked to shared libraries.
#ifndef THRUM_CHECK_BUNDLED_VERSIONS_H_
#define THRUM_CHECK_BUNDLED_VERSIONS_H_

namespace thrum::check {

extern const char kBundledVersions[];

}  // namespace thrum::check

#endif  // THRUM_CHECK_BUNDLED_VERSIONS_H_
