// HCL version 1 reader, written here because no maintained C++ library reads the
// format. A recursive-descent parser over HclLexer's tokens.
//
// A file is a body: a sequence of items, optionally separated by commas. An item
// is an attribute, `name = value`, or a block, `name "label" ... { body }`. Values
// are strings and heredocs, numbers (integers stay int64 while they fit, others
// are doubles), true and false, lists `[v, v, ...]` and objects `{ body }`.
//
// Blocks and objects become nested tables: `metrics { memory = 80 }` and
// `metrics = { memory = 80 }` both give the table "metrics" with the key
// "memory", and each label of a block nests one table deeper
// (`service "web" { port = 80 }` gives service.web.port). Items naming the same
// table merge, so blocks of one kind with different labels sit side by side;
// otherwise the later value of a key replaces the earlier one. Names with dots
// (`metrics.memory = 80`) are kept whole, as one key.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/settings/formats/hcl_lexer.h"
#include "base/settings/formats/readers.h"
#include "base/settings/formats/text.h"
#include "base/strings/strings.h"

namespace thrum::settings::formats {
namespace {

// Puts `value` under `key`, merging it into a table already there.
void Assign(Table* table, std::string key, Value value) {
  auto it = table->find(key);
  if (it != table->end()) {
    auto* old_table = std::get_if<Table>(&it->second.v);
    auto* new_table = std::get_if<Table>(&value.v);
    if (old_table != nullptr && new_table != nullptr) {
      for (auto& [k, v] : *new_table) Assign(old_table, k, std::move(v));
      return;
    }
  }
  table->insert_or_assign(std::move(key), std::move(value));
}

Value NumberValue(std::string_view text, bool* ok) {
  *ok = true;
  bool negative = text.starts_with('-');
  std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    std::uint64_t u = 0;
    auto [end, ec] = std::from_chars(digits.data() + 2, digits.data() + digits.size(), u, 16);
    std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    *ok = ec == std::errc() && end == digits.data() + digits.size() && u <= limit;
    return negative ? Value(static_cast<std::int64_t>(0 - u)) : Value(static_cast<std::int64_t>(u));
  }
  std::int64_t i = 0;
  if (text.find_first_of(".eE") == std::string_view::npos && ParseInt64(text, &i)) return i;
  double d = 0;
  *ok = ParseDouble(text, &d) && std::isfinite(d);
  return d;
}

class HclParser {
 public:
  explicit HclParser(std::string_view text) : lexer_(text) {}

  Error Run(Table* out) {
    if (Error err = Advance()) return err;
    return ParseBody(out, 1, true);  // the file's own table is the first level
  }

 private:
  Error Advance() { return lexer_.Next(&token_); }

  Error Fail(std::string_view message) const {
    return LineError(token_.line, token_.column, message);
  }
  Error Unexpected(std::string_view expected) const {
    return Fail("expected " + std::string(expected) + ", found " + Describe(token_));
  }
  Error CheckDepth(int depth) const {
    if (depth <= kMaxDepth) return Error();
    return Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  // Items up to the end of the text (top level) or up to a "}" left unread.
  Error ParseBody(Table* table, int depth, bool top) {
    while (true) {
      if (token_.kind == HclToken::kEnd) return top ? Error() : Unexpected("\"}\"");
      if (token_.kind == HclToken::kRBrace) return top ? Unexpected("a name") : Error();
      if (token_.kind == HclToken::kComma) {
        if (Error err = Advance()) return err;
        continue;
      }
      if (Error err = ParseItem(table, depth)) return err;
    }
  }

  Error ParseItem(Table* table, int depth) {
    std::vector<std::string> names;
    while (token_.kind == HclToken::kIdent || token_.kind == HclToken::kString) {
      names.push_back(std::move(token_.text));
      if (Error err = Advance()) return err;
    }
    if (names.empty()) return Unexpected("a name");
    Value value;
    if (token_.kind == HclToken::kEqual) {
      if (names.size() > 1) return Unexpected("\"{\" after the block labels");
      if (Error err = Advance()) return err;
      if (Error err = ParseValue(&value, depth + 1)) return err;
    } else if (token_.kind == HclToken::kLBrace) {
      // Each label nests one table deeper.
      if (Error err = ParseObject(&value, depth + static_cast<int>(names.size()))) return err;
      for (size_t i = names.size() - 1; i > 0; --i) {
        Table wrapper;
        wrapper.emplace(std::move(names[i]), std::move(value));
        value = std::move(wrapper);
      }
    } else {
      return Unexpected("\"=\" or \"{\" after " + strings::Quote(names.back()));
    }
    Assign(table, std::move(names[0]), std::move(value));
    return Error();
  }

  Error ParseValue(Value* out, int depth) {
    switch (token_.kind) {
      case HclToken::kString:
        *out = std::move(token_.text);
        return Advance();
      case HclToken::kNumber: {
        bool ok = false;
        *out = NumberValue(token_.text, &ok);
        if (!ok) return Fail("number out of range: " + token_.text);
        return Advance();
      }
      case HclToken::kIdent:
        if (token_.text != "true" && token_.text != "false") {
          return Fail("unexpected name " + strings::Quote(token_.text) +
                      " (a text value needs quotes)");
        }
        *out = token_.text == "true";
        return Advance();
      case HclToken::kLBracket:
        return ParseList(out, depth);
      case HclToken::kLBrace:
        return ParseObject(out, depth);
      default:
        return Unexpected("a value");
    }
  }

  Error ParseList(Value* out, int depth) {
    if (Error err = CheckDepth(depth)) return err;
    if (Error err = Advance()) return err;  // "["
    List list;
    while (token_.kind != HclToken::kRBracket) {
      list.emplace_back();
      if (Error err = ParseValue(&list.back(), depth + 1)) return err;
      if (token_.kind == HclToken::kComma) {
        if (Error err = Advance()) return err;
      } else if (token_.kind != HclToken::kRBracket) {
        return Unexpected("\",\" or \"]\"");
      }
    }
    *out = std::move(list);
    return Advance();  // "]"
  }

  Error ParseObject(Value* out, int depth) {
    if (Error err = CheckDepth(depth)) return err;
    if (Error err = Advance()) return err;  // "{"
    Table table;
    if (Error err = ParseBody(&table, depth, false)) return err;
    *out = std::move(table);
    return Advance();  // "}"
  }

  HclLexer lexer_;
  HclToken token_;
};

}  // namespace

Error ReadHcl(std::string_view text, Table* out) {
  Table table;
  if (Error err = HclParser(SkipBom(text)).Run(&table)) return err;
  *out = std::move(table);
  return Error();
}

}  // namespace thrum::settings::formats
