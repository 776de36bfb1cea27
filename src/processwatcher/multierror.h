// Collects several errors into one whose message joins theirs with ". ".
#ifndef THRUM_PROCESSWATCHER_MULTIERROR_H_
#define THRUM_PROCESSWATCHER_MULTIERROR_H_

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace thrum::processwatcher {

class MultiError {
 public:
  void Add(Error err) { errs_.push_back(std::move(err)); }
  bool empty() const { return errs_.empty(); }
  const std::vector<Error>& errs() const { return errs_; }

  // The messages in the order they were added, joined by ". "; empty for none.
  std::string Message() const;

  // No error when empty, otherwise one error with Message().
  Error ToError() const { return empty() ? Error() : Error::New(Message()); }

 private:
  std::vector<Error> errs_;
};

}  // namespace thrum::processwatcher

#endif  // THRUM_PROCESSWATCHER_MULTIERROR_H_
