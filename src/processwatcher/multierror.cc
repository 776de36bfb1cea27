/*
 * Joins the messages with ". " between them and none before the first; an empty message still adds
 * its separator.
 */
#include "processwatcher/multierror.h"

namespace thrum::processwatcher {

std::string MultiError::Message() const {
  std::string out;
  for (size_t i = 0; i < errs_.size(); ++i) {
    if (i > 0) out += ". ";
    out += errs_[i].message();
  }
  return out;
}

}  // namespace thrum::processwatcher
