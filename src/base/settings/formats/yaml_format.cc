// YAML reader: yaml-cpp's event parser feeding a tree of Values.
//
// The events are used rather than yaml-cpp's node tree so that nesting is checked
// as it happens and aliases are expanded under a budget: each alias copies its
// anchored value, and a few nested anchors referring to each other ("billion
// laughs") would otherwise expand to gigabytes. Also handled here: keys that are
// not strings (their text is used), duplicate keys (an error, as YAML requires),
// and "<<" merge keys (the merged mappings fill in keys the mapping lacks).
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/settings/formats/readers.h"
#include "base/settings/formats/text.h"
#include "base/settings/formats/yaml_scalar.h"
#include "base/strings/strings.h"

namespace thrum::settings::formats {
namespace {

// The most bytes anchors and aliases may copy in one file, counting every copied
// table or list entry as 64 bytes plus its keys' and strings' lengths.
constexpr size_t kCopyBudget = 16 << 20;

// Thrown from the handler to stop the parser with a reason.
struct Failure {
  Error err;
};

[[noreturn]] void Fail(const YAML::Mark& at, std::string_view message) {
  throw Failure{LineError(at.line + 1, at.column + 1, message)};
}

size_t CopyCost(const Value& v) {
  size_t cost = 64;
  if (auto* s = std::get_if<std::string>(&v.v)) {
    cost += s->size();
  } else if (auto* d = std::get_if<Date>(&v.v)) {
    cost += d->text.size();
  } else if (auto* list = std::get_if<List>(&v.v)) {
    for (const Value& item : *list) cost += CopyCost(item);
  } else if (auto* table = std::get_if<Table>(&v.v)) {
    for (const auto& [key, item] : *table) cost += key.size() + CopyCost(item);
  }
  return cost;
}

class YamlHandler : public YAML::EventHandler {
 public:
  explicit YamlHandler(std::string_view text) : text_(text) {}

  // The document's mapping; an empty document gives an empty table.
  Error TakeRoot(Table* out) {
    if (std::holds_alternative<std::monostate>(root_.v)) return Error();
    if (!std::holds_alternative<Table>(root_.v)) {
      return Error::New("the top level of the file is not a YAML mapping");
    }
    *out = std::move(std::get<Table>(root_.v));
    return Error();
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& at, YAML::anchor_t anchor) override {
    std::string text = NullText(at);
    Remember(at, anchor, Value(), text);
    if (WantKey()) return SetKey(at, std::move(text), false);
    AddValue(at, Value());
  }

  void OnScalar(const YAML::Mark& at, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    Value v;
    if (!ResolveYamlScalar(tag, text, &v))
      Fail(at, "cannot read " + strings::Quote(text) + " as " + tag);
    Remember(at, anchor, v, text);
    if (WantKey()) return SetKey(at, text, tag == "?" && text == "<<");
    AddValue(at, std::move(v));
  }

  void OnAlias(const YAML::Mark& at, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) Fail(at, "alias to an anchor that is not complete");
    if (WantKey()) {
      if (!it->second.text) Fail(at, "a mapping key must be a scalar");
      return SetKey(at, *it->second.text, false);
    }
    Charge(at, it->second.cost);
    AddValue(at, Value(std::as_const(it->second.value)));
  }

  void OnSequenceStart(const YAML::Mark& at, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(at, anchor, List());
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& at, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(at, anchor, Table());
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Frame {
    Value value;  // a Table or a List
    YAML::anchor_t anchor = 0;
    YAML::Mark at;
    bool want_key = true;  // a table's next node is a key
    bool merge = false;    // the pending key is "<<"
    std::string key;
    YAML::Mark key_at;
    std::vector<Table> merges;
  };
  struct Anchored {
    Value value;
    std::optional<std::string> text;  // the text of a scalar, usable as a key
    size_t cost = 0;
  };

  bool WantKey() const {
    return !stack_.empty() && stack_.back().want_key &&
           std::holds_alternative<Table>(stack_.back().value.v);
  }

  // The library reports "~", "null" and an empty node alike; a key keeps the text.
  std::string NullText(const YAML::Mark& at) const {
    std::string_view rest =
        at.pos >= 0 && static_cast<size_t>(at.pos) < text_.size() ? text_.substr(at.pos) : "";
    for (std::string_view word : {"null", "Null", "NULL", "~"}) {
      if (rest.starts_with(word)) return std::string(word);
    }
    return std::string();
  }

  void SetKey(const YAML::Mark& at, std::string key, bool merge) {
    Frame& f = stack_.back();
    f.key = std::move(key);
    f.key_at = at;
    f.merge = merge;
    f.want_key = false;
  }

  // Keeps a copy of an anchored scalar for later aliases.
  void Remember(const YAML::Mark& at, YAML::anchor_t anchor, const Value& v,
                const std::string& text) {
    if (anchor == 0) return;
    size_t cost = CopyCost(v);
    Charge(at, cost);
    anchors_[anchor] = Anchored{v, text, cost};
  }

  void Charge(const YAML::Mark& at, size_t cost) {
    copied_ += cost;
    if (copied_ > kCopyBudget) {
      Fail(at,
           "anchors and aliases expand to more than " + std::to_string(kCopyBudget >> 20) + " MiB");
    }
  }

  void Open(const YAML::Mark& at, YAML::anchor_t anchor, Value container) {
    if (WantKey()) Fail(at, "a mapping key must be a scalar");
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      Fail(at, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Frame& f = stack_.emplace_back();
    f.value = std::move(container);
    f.anchor = anchor;
    f.at = at;
  }

  void Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (auto* table = std::get_if<Table>(&f.value.v)) {
      for (Table& merged : f.merges) {
        for (auto& [key, v] : merged) table->try_emplace(key, std::move(v));
      }
    }
    if (f.anchor != 0) {
      size_t cost = CopyCost(f.value);
      Charge(f.at, cost);
      anchors_[f.anchor] = Anchored{std::as_const(f.value), std::nullopt, cost};
    }
    AddValue(f.at, std::move(f.value));
  }

  void AddValue(const YAML::Mark& at, Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& f = stack_.back();
    if (auto* list = std::get_if<List>(&f.value.v)) {
      list->push_back(std::move(v));
      return;
    }
    f.want_key = true;
    if (f.merge) return Merge(at, f, std::move(v));
    if (!std::get<Table>(f.value.v).try_emplace(f.key, std::move(v)).second) {
      Fail(f.key_at, "duplicate key " + strings::Quote(f.key));
    }
  }

  void Merge(const YAML::Mark& at, Frame& f, Value v) {
    if (auto* table = std::get_if<Table>(&v.v)) {
      f.merges.push_back(std::move(*table));
      return;
    }
    auto* list = std::get_if<List>(&v.v);
    for (size_t i = 0; list != nullptr && i < list->size(); ++i) {
      if (!std::holds_alternative<Table>((*list)[i].v)) list = nullptr;
    }
    if (list == nullptr) Fail(at, "a merge key (<<) needs a mapping or a list of mappings");
    for (Value& item : *list) f.merges.push_back(std::move(std::get<Table>(item.v)));
  }

  std::string_view text_;
  std::vector<Frame> stack_;
  Value root_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  size_t copied_ = 0;
};

}  // namespace

Error ReadYaml(std::string_view text, Table* out) {
  std::istringstream in{std::string(text)};
  YamlHandler handler(text);
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(handler);
  } catch (const Failure& f) {
    return f.err;
  } catch (const YAML::Exception& e) {
    return LineError(e.mark.line + 1, e.mark.column + 1, e.msg);
  } catch (const std::exception& e) {
    return Error::New(e.what());
  }
  return handler.TakeRoot(out);
}

}  // namespace thrum::settings::formats
