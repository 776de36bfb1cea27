/*
 * Returns a static empty string for no error, so the reference stays valid.
 */
#include "base/error.h"

namespace thrum {

const std::string& Error::message() const {
  static const std::string kEmpty;
  return rep_ ? *rep_ : kEmpty;
}

}  // namespace thrum
