/*
 * Keeps a stack of open containers: Add puts a value into the innermost one, or into root_ when
 * none is open, and Close pops the innermost without attaching it, so the caller must Add the
 * result to its parent.
 */
#include "base/settings/formats/tree_builder.h"

#include <utility>
#include <variant>

namespace thrum::settings::formats {

bool TreeBuilder::Open(Value container, int max_depth) {
  if (depth() >= max_depth) return false;
  stack_.push_back(Frame{std::move(container), std::string()});
  return true;
}

void TreeBuilder::Key(std::string key) { stack_.back().key = std::move(key); }

void TreeBuilder::Add(Value value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return;
  }
  Frame& frame = stack_.back();
  if (auto* table = std::get_if<Table>(&frame.value.v)) {
    table->insert_or_assign(std::move(frame.key), std::move(value));
    // The moved-from key is cleared so it starts empty for the next Key call.
    frame.key.clear();
  } else {
    std::get<List>(frame.value.v).push_back(std::move(value));
  }
}

Value TreeBuilder::Close() {
  Value v = std::move(stack_.back().value);
  stack_.pop_back();
  return v;
}

}  // namespace thrum::settings::formats
