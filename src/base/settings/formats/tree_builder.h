// Builds a nested Value from a stream of parser events: open a table or a list,
// name a key, add a value, close. Used by the readers whose libraries report a
// document as events, so that no intermediate tree is built and the nesting depth
// is checked before anything is nested.
#ifndef THRUM_BASE_SETTINGS_FORMATS_TREE_BUILDER_H_
#define THRUM_BASE_SETTINGS_FORMATS_TREE_BUILDER_H_

#include <string>
#include <vector>

#include "base/settings/formats/value.h"

namespace thrum::settings::formats {

class TreeBuilder {
 public:
  // Opens a container: `container` holds an empty Table or List. Returns false,
  // changing nothing, when that would nest deeper than `max_depth`.
  bool Open(Value container, int max_depth);

  // Names the key under which the next value goes into the open table.
  void Key(std::string key);

  // Adds a finished value to the open container (a table stores it under the last
  // key, replacing an earlier value of that key), or makes it the root when
  // nothing is open.
  void Add(Value value);

  // Closes the innermost open container and gives it back, so the caller can look
  // at it before it Add()s it to the enclosing one. REQUIRES: depth() > 0.
  Value Close();

  int depth() const { return static_cast<int>(stack_.size()); }
  Value& root() { return root_; }

 private:
  struct Frame {
    Value value;
    std::string key;
  };
  std::vector<Frame> stack_;
  Value root_;
};

}  // namespace thrum::settings::formats

#endif  // THRUM_BASE_SETTINGS_FORMATS_TREE_BUILDER_H_
