/*
 * Renders a check Report in two forms. RenderHuman writes through a Human accumulator: a verdict
 * heading, then sections in a fixed order, each a title over two-space-indented rows aligned by
 * Table, with optional terminal colour. RenderJson builds one ordered nlohmann object with a fixed
 * key order. It rewrites every string value so invalid UTF-8 bytes survive as Latin-1 code points,
 * then dumps it ASCII-escaped. The human form rounds and shortens (one-decimal percentages, at
 * most kMaxListed processes), while the JSON form keeps exact values and every match.
 */
#include "check/output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/strings/strings.h"
#include "start/settings.h"

namespace thrum::check {
namespace {

using Json = nlohmann::ordered_json;

// ---- Human form ----

constexpr char kBold[] = "\x1b[1m";
constexpr char kRed[] = "\x1b[31m";
constexpr char kGreen[] = "\x1b[32m";
constexpr char kYellow[] = "\x1b[33m";
constexpr char kReset[] = "\x1b[0m";
// Matching processes listed in the human form; the JSON form lists all.
constexpr size_t kMaxListed = 50;

// Wraps strings::QuoteUnlessPlain. The human form passes texts that come from outside the program,
// such as paths, errors, messages and definitions, through it before printing.
std::string Safe(std::string_view text) { return strings::QuoteUnlessPlain(text); }

// Collects the whole human form in one stream. Section and Line append to it, Table aligns rows
// and writes them through Line, and str returns everything written so far.
class Human {
 public:
  explicit Human(bool color) : color_(color) {}

  std::string Paint(std::string_view text, const char* code) const {
    // Without colour the text comes back unchanged, so widths measured on plain text still line
    // up.
    if (!color_) return std::string(text);
    return std::string(code) + std::string(text) + kReset;
  }

  void Section(std::string_view title) {
    // A blank line separates sections. None comes before the first, because the stream is still
    // empty then.
    if (!out_.str().empty()) out_ << "\n";
    out_ << Paint(title, kBold) << "\n";
  }
  void Line(std::string_view text) { out_ << "  " << text << "\n"; }

  // Rows with every column but the last padded to its widest cell; `paint`
  // colours one column's cells after padding.
  void Table(const std::vector<std::vector<std::string>>& rows, int paint_column = -1,
             const char* code = nullptr) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
      // Rows may differ in length. widths grows to the longest row, and each column's width is its
      // longest cell among the rows that have it.
      if (widths.size() < row.size()) widths.resize(row.size(), 0);
      for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        std::string cell = row[i];
        // The last cell of a row is never padded. For example, rows {"a","bb"} and {"ccc","d"}
        // give widths 3 and 2 and print "a    bb" and "ccc  d".
        if (i + 1 < row.size()) cell.resize(widths[i], ' ');
        // Paint runs after padding, so colour codes never count toward a width. Only cells in
        // paint_column are painted, and only when a code is given.
        if (static_cast<int>(i) == paint_column && code != nullptr) cell = Paint(cell, code);
        line += cell;
        if (i + 1 < row.size()) line += "  ";
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // Trailing blanks left by empty cells at the end of a row were removed just above, before
      // Line adds the indent.
      Line(line);
    }
  }

  std::string str() const { return out_.str(); }

 private:
  bool color_;
  std::ostringstream out_;
};

// Names the origin of a value: the variable for the environment, file and key for a file,
// otherwise the source word itself. A hidden setting reads "empty: hidden by " followed by that
// origin.
std::string Source(const SettingReport& s) {
  std::string where;
  if (s.source == "environment") {
    where = "environment " + Safe(s.source_name);
  } else if (s.source == "file") {
    where = Safe(s.file) + ": " + Safe(s.source_name);
  } else {
    where = s.source;
  }
  return s.hidden ? "empty: hidden by " + where : where;
}

void Files(const Report& r, Human* h) {
  h->Section("Configuration files");
  std::vector<std::vector<std::string>> rows;
  for (const FileReport& f : r.files) {
    // Any pass other than "product" is labelled thrum.
    std::string what = f.pass == "product" ? "product-wide" : "thrum";
    std::string detail;
    if (f.status == "not found") {
      // For a missing file, lists every directory searched after the name pattern, each one passed
      // through Safe.
      detail = f.name + ".<ext> not found in";
      for (const std::string& d : f.dirs) detail += " " + Safe(d);
    } else {
      detail = Safe(f.path);
      if (f.status == "failed") detail += ": " + Safe(f.error);
      if (f.in_force) detail += "  (settings read from it)";
    }
    rows.push_back({what, f.status, detail});
  }
  h->Table(rows);
}

void Settings(const Report& r, Human* h) {
  h->Section("Settings");
  std::vector<std::vector<std::string>> rows;
  for (const SettingReport& s : r.settings)
    rows.push_back({s.key, strings::Quote(s.value), Source(s)});
  const StallBoundReport& b = r.stall_bound;
  // The stall bound is always the last row. After a parse error it shows the raw value marked
  // invalid; otherwise it shows the seconds formatted as a duration. An environment source is
  // named by start::kStallBoundVariable.
  rows.push_back({"stall bound",
                  b.error.empty() ? start::FormatDuration(std::chrono::seconds(b.seconds))
                                  : strings::Quote(b.value) + " (invalid)",
                  b.source == "environment"
                      ? "environment " + std::string(start::kStallBoundVariable)
                      : b.source});
  h->Table(rows);
}

void Unknown(const Report& r, Human* h) {
  if (r.unknown.empty()) return;
  h->Section("Unknown keys");
  std::vector<std::vector<std::string>> rows;
  for (const UnknownKey& u : r.unknown) {
    rows.push_back(
        {Safe(u.message), u.kind == "file" ? "in " + Safe(u.file) : "in the environment"});
  }
  // Only the message column is painted yellow; the location column stays plain.
  h->Table(rows, 0, kYellow);
}

// A percentage to one decimal, for reading; the JSON form has the exact value.
std::string Percent(double d) {
  char buf[64];
  // For example, 12.345 gives "12.3". snprintf truncates to the buffer rather than writing past
  // it.
  std::snprintf(buf, sizeof buf, "%.1f", d);
  return buf;
}

std::string Over(bool over) { return over ? "at or over the threshold" : "below the threshold"; }

// Adds one row per configured condition: its name, then its threshold as written (or the
// threshold's parse error), then the current reading when one was taken.
void Readings(const Conditions& c, Human* h) {
  std::vector<std::vector<std::string>> rows;
  if (!c.memory.empty()) {
    std::string now;
    if (c.memory_reading) {
      const auto& m = *c.memory_reading;
      // A failed reading replaces the numbers with its error. A bad threshold shows in the middle
      // column instead, so both can appear together.
      now = m.error.empty() ? "used " + std::to_string(m.value.used) + " of " +
                                  std::to_string(m.value.total) + " bytes: " + Over(m.over)
                            : "reading failed: " + Safe(m.error);
    }
    std::string limit = strings::Quote(c.memory);
    if (c.memory_bytes) limit += " = " + std::to_string(*c.memory_bytes) + " bytes";
    rows.push_back({"memory", c.memory_error.empty() ? limit : Safe(c.memory_error), now});
  }
  if (!c.cpu.empty()) {
    std::string now;
    if (c.cpu_reading) {
      const auto& u = *c.cpu_reading;
      now = u.error.empty() ? "usage " + Percent(u.value.usage()) + " %: " + Over(u.over)
                            : "reading failed: " + Safe(u.error);
    }
    std::string limit = strings::Quote(c.cpu);
    if (c.cpu_percent) limit += " = " + log::FormatDouble(*c.cpu_percent) + " %";
    rows.push_back({"cpu", c.cpu_error.empty() ? limit : Safe(c.cpu_error), now});
  }
  if (!c.expression.empty()) {
    std::string now;
    // Counts appear only when c.valid; otherwise the third column stays empty.
    if (c.valid) {
      now = std::to_string(c.matches.size()) +
            (c.matches.size() == 1 ? " process matches now" : " processes match now");
      if (c.zombies > 0) {
        now += ", " + std::to_string(c.zombies) +
               (c.zombies == 1 ? " skipped as a zombie" : " skipped as zombies");
      }
    }
    rows.push_back(
        {"process",
         c.expression_error.empty() ? strings::Quote(c.expression) : Safe(c.expression_error),
         now});
  }
  h->Table(rows);
  // The summary needs at least one resource reading. With both readings it adds that both must be
  // at or over their thresholds.
  if (c.valid && (c.memory_reading || c.cpu_reading)) {
    std::string rule = c.memory_reading && c.cpu_reading
                           ? " (memory and CPU must both be at or over their thresholds)"
                           : "";
    h->Line(std::string("resource condition ") +
            (c.resources_hold ? "holds now" : "does not hold now") + rule);
  }
}

void ConditionsSection(const Report& r, Human* h) {
  const Conditions& c = r.conditions;
  h->Section("Conditions");
  if (!c.any) {
    h->Line("none configured");
    return;
  }
  Readings(c, h);
  // The matches go in a table of their own under the readings, so pids align with each other. The
  // two-space prefix indents them below the process row.
  if (c.valid && !c.expression.empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : c.matches) {
      // Stops at kMaxListed rows. For example, 53 matches list 50 and then "... and 3 more".
      if (rows.size() == kMaxListed) break;
      rows.push_back({"  " + std::to_string(p.pid), strings::Quote(p.cmd)});
    }
    h->Table(rows);
    if (c.matches.size() > kMaxListed) {
      h->Line("  ... and " + std::to_string(c.matches.size() - kMaxListed) +
              " more (--json lists them all)");
    }
    if (!c.process_error.empty()) {
      h->Line("listing of " + Safe(c.process_root) + ": " + Safe(c.process_error));
    }
  }
}

void LookupSection(const Report& r, Human* h) {
  h->Section("Service lookup");
  if (!r.lookup) {
    h->Line("not made (--lookup makes it)");
    return;
  }
  const LookupReport& l = *r.lookup;
  // After a failure the definition count is still checked, so a failed lookup can show both lines.
  if (!l.error.empty()) h->Line("failed: " + Safe(l.error));
  if (l.definitions == 0) {
    h->Line("no definition found for host name " + strings::Quote(l.host_name));
    return;
  }
  // For example, 2 definitions give "2 definitions found for host name ...; the first is used:",
  // followed by the encoded first definition.
  h->Line(std::to_string(l.definitions) + (l.definitions == 1 ? " definition" : " definitions") +
          " found for host name " + strings::Quote(l.host_name) + "; the first is used:");
  h->Line(Safe(l.first));
}

void BuildSection(const Report& r, Human* h) {
  h->Section("Build");
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"trust store", Safe(r.trust_store.Describe())});
  if (r.bundled.empty()) {
    rows.push_back({"libraries", "the system's shared libraries"});
  }
  // Library names in a column of their own width, not the trust store's.
  size_t width = 0;
  // Names are padded here rather than by Table, because Table's second column is shared with the
  // trust store description.
  for (const BundledLibrary& lib : r.bundled) width = std::max(width, lib.library.size());
  for (const BundledLibrary& lib : r.bundled) {
    std::string name = lib.library;
    name.resize(width, ' ');
    // The first library row is labelled "bundled" because at that point rows holds only the trust
    // store row. Later rows leave the label empty. When bundled is empty, the libraries row is
    // added above instead and this loop adds nothing.
    rows.push_back({rows.size() == 1 ? "bundled" : "", name + "  " + lib.source});
  }
  h->Table(rows);
}

void Notes(const Report& r, Human* h) {
  if (!r.warnings.empty()) {
    h->Section("Warnings");
    for (const std::string& w : r.warnings) h->Line(h->Paint(Safe(w), kYellow));
  }
  if (!r.problems.empty()) {
    // Problems are printed in the order they were collected.
    h->Section("Problems (thrum start stops at the first)");
    for (const std::string& p : r.problems) h->Line(h->Paint(Safe(p), kRed));
  }
}

// ---- JSON form ----

Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// `text` with each byte that is not part of valid UTF-8 turned into the
// character of the same number (U+0080 to U+00FF), which the ASCII-only dump
// writes as "\u00XX": nothing is replaced by U+FFFD, so no two texts that differ
// read the same unless one has U+00XX where the other has the bare byte.
std::string InvalidBytesAsLatin1(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // ASCII bytes pass one at a time. Otherwise a length of 0 from strings::Utf8SequenceLength is
    // treated as an invalid byte at i.
    const size_t len = c < 0x80 ? 1 : strings::Utf8SequenceLength(text, i);
    if (len == 0) {
      // Writes the byte as the two-byte UTF-8 form of the same number. For example, 0xE9 becomes
      // 0xC3 0xA9. Only that one byte is consumed, so a valid sequence right after it is still
      // kept.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

// Recurses through arrays and objects. Only values are rewritten; object keys are left as they
// are.
void MakeValidUtf8(Json* j) {
  if (j->is_string()) {
    std::string& text = j->get_ref<std::string&>();
    text = InvalidBytesAsLatin1(text);
  } else if (j->is_structured()) {
    for (Json& member : *j) MakeValidUtf8(&member);
  }
}

// The bytes of `text` in lower-case hexadecimal when it is not valid UTF-8, else
// null: a command line exactly, whatever it holds.
Json HexUnlessUtf8(const std::string& text) {
  // A text that comes through the rewrite unchanged is valid UTF-8 and needs no hex. For example,
  // the bytes "a" then 0xFF give "61ff".
  if (InvalidBytesAsLatin1(text) == text) return nullptr;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return hex;
}

Json FilesJson(const Report& r) {
  Json files = Json::array();
  for (const FileReport& f : r.files) {
    // Empty name, path and error become null, not empty strings.
    files.push_back({{"pass", f.pass},
                     {"name", OrNull(f.name)},
                     {"dirs", f.dirs},
                     {"path", OrNull(f.path)},
                     {"status", f.status},
                     {"error", OrNull(f.error)},
                     {"in_force", f.in_force}});
  }
  return files;
}

Json SettingsJson(const Report& r) {
  Json settings = Json::array();
  for (const SettingReport& s : r.settings) {
    // The source object holds variable for the environment, path and key for a file, and only kind
    // and hidden otherwise.
    Json source = {{"kind", s.source}};
    if (s.source == "environment") source["variable"] = s.source_name;
    if (s.source == "file") {
      source["path"] = s.file;
      source["key"] = s.source_name;
    }
    source["hidden"] = s.hidden;
    settings.push_back(
        {{"key", s.key}, {"variable", s.variable}, {"value", s.value}, {"source", source}});
  }
  return settings;
}

Json StallBoundJson(const StallBoundReport& b) {
  return {{"value", OrNull(b.value)},
          {"seconds", b.error.empty() ? Json(b.seconds) : Json(nullptr)},
          {"source", b.source},
          {"error", OrNull(b.error)}};
}

Json ConditionsJson(const Conditions& c) {
  // Each configured condition is an object and each unconfigured one is null. now is null unless
  // c.valid, and inside it each reading that was not taken is null too.
  Json out = {{"configured", c.any}, {"valid", c.valid}};
  out["memory"] = c.memory.empty()
                      ? Json(nullptr)
                      : Json{{"threshold", c.memory},
                             {"bytes", c.memory_bytes ? Json(*c.memory_bytes) : Json()},
                             {"error", OrNull(c.memory_error)}};
  out["cpu"] = c.cpu.empty() ? Json(nullptr)
                             : Json{{"threshold", c.cpu},
                                    {"percent", c.cpu_percent ? Json(*c.cpu_percent) : Json()},
                                    {"error", OrNull(c.cpu_error)}};
  out["process"] = c.expression.empty()
                       ? Json(nullptr)
                       : Json{{"expression", c.expression}, {"error", OrNull(c.expression_error)}};
  Json now = nullptr;
  if (c.valid) {
    now = Json::object();
    if (!c.expression.empty()) {
      Json matches = Json::array();
      for (const auto& p : c.matches) {
        // cmd_hex keeps the exact bytes of a command line that is not valid UTF-8, because
        // MakeValidUtf8 later rewrites cmd itself.
        matches.push_back({{"pid", p.pid}, {"cmd", p.cmd}, {"cmd_hex", HexUnlessUtf8(p.cmd)}});
      }
      now["processes"] = {{"root", c.process_root},
                          {"matches", matches},
                          {"zombies", c.zombies},
                          {"error", OrNull(c.process_error)}};
    } else {
      now["processes"] = nullptr;
    }
    if (c.memory_reading) {
      const auto& m = *c.memory_reading;
      now["memory"] = {{"total", m.value.total},   {"used", m.value.used},
                       {"cached", m.value.cached}, {"free", m.value.free},
                       {"over", m.over},           {"error", OrNull(m.error)}};
    } else {
      now["memory"] = nullptr;
    }
    // NaN (no CPU time passed) has no JSON form: it is written as null.
    auto number = [](double d) { return d == d ? Json(d) : Json(nullptr); };
    if (c.cpu_reading) {
      const auto& u = *c.cpu_reading;
      now["cpu"] = {{"user", number(u.value.user)},
                    {"system", number(u.value.system)},
                    {"idle", number(u.value.idle)},
                    {"usage", number(u.value.usage())},
                    {"over", u.over},
                    {"error", OrNull(u.error)}};
    } else {
      now["cpu"] = nullptr;
    }
    // resources_hold is null when no resource reading was taken, just as the human form then omits
    // the summary line.
    now["resources_hold"] =
        c.memory_reading || c.cpu_reading ? Json(c.resources_hold) : Json(nullptr);
  }
  out["now"] = now;
  return out;
}

Json TrustStoreJson(const http::TrustStore& t) {
  using Source = http::TrustStore::Source;
  // Any source other than environment or system is written as "none".
  const char* source = t.source == Source::kEnvironment ? "environment"
                       : t.source == Source::kSystem    ? "system"
                                                        : "none";
  return {{"source", source},
          {"file", t.file ? Json(*t.file) : Json(nullptr)},
          {"dir", t.dir ? Json(*t.dir) : Json(nullptr)},
          {"bundle", OrNull(t.bundle)}};
}

Json BundledJson(const Report& r) {
  Json out = Json::array();
  for (const BundledLibrary& lib : r.bundled) {
    out.push_back({{"library", lib.library}, {"source", lib.source}});
  }
  return out;
}

Json LookupJson(const Report& r) {
  if (!r.lookup) return nullptr;
  const LookupReport& l = *r.lookup;
  Json first = nullptr;
  // Parses with exceptions turned off. Text that does not parse gives a discarded value, which the
  // next line turns into null, as does an empty first.
  if (!l.first.empty()) first = Json::parse(l.first, nullptr, false);
  if (first.is_discarded()) first = nullptr;
  return {{"host_name", l.host_name},
          {"error", OrNull(l.error)},
          {"definitions", l.definitions},
          {"first", first}};
}

}  // namespace

std::string RenderHuman(const Report& report, bool color) {
  Human h(color);
  // The verdict heading comes first and is painted green or red according to would_start.
  h.Section(report.would_start()
                ? h.Paint("thrum start would start with this configuration", kGreen)
                : h.Paint("thrum start would not start with this configuration", kRed));
  Files(report, &h);
  // With no settings reported, the settings, unknown keys, conditions and lookup sections are
  // skipped, but files, build and notes still appear.
  if (!report.settings.empty()) {
    Settings(report, &h);
    Unknown(report, &h);
    ConditionsSection(report, &h);
    LookupSection(report, &h);
  }
  BuildSection(report, &h);
  Notes(report, &h);
  return h.str();
}

std::string RenderJson(const Report& report, std::string_view version) {
  Json unknown = Json::array();
  for (const UnknownKey& u : report.unknown) {
    unknown.push_back({{"kind", u.kind},
                       {"name", u.name},
                       {"file", OrNull(u.file)},
                       {"suggestion", OrNull(u.suggestion)},
                       {"message", u.message}});
  }
  // Keys appear in this order in the output because ordered_json keeps insertion order.
  Json out = {{"version", std::string(version)},
              {"would_start", report.would_start()},
              {"problems", report.problems},
              {"files", FilesJson(report)},
              {"settings", SettingsJson(report)},
              {"unknown", unknown},
              {"warnings", report.warnings},
              {"conditions", ConditionsJson(report.conditions)},
              {"lookup", LookupJson(report)},
              {"stall_bound", StallBoundJson(report.stall_bound)},
              {"trust_store", TrustStoreJson(report.trust_store)},
              {"bundled", BundledJson(report)}};
  // ASCII only: no control character or non-ASCII byte reaches a terminal or a
  // collector that reads the output raw.
  MakeValidUtf8(&out);
  // Indents by two spaces with ensure_ascii set, so every non-ASCII character is escaped. The
  // replace handler matters only for bytes that MakeValidUtf8 let through.
  return out.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}

}  // namespace thrum::check
