// The registry's state changes, the file search and the read. Lookups are in
// lookup.cc. The registry itself is written here because its rules (the search
// order, the error texts, the file layer replaced only on success, the environment
// mapping) are our own; the file formats come from libraries behind formats.h.
#include "base/settings/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/file/file.h"
#include "base/log/stream_linux.h"
#include "base/settings/formats/formats.h"
#include "base/settings/keys.h"
#include "base/settings/system_linux.h"
#include "base/strings/strings.h"

namespace thrum::settings {
namespace {

// Larger configuration files are refused rather than read into memory.
constexpr size_t kMaxConfigBytes = 64u << 20;

// This is the default Options::print.
void PrintToStdout(std::string_view text) { log::StandardOutput().Write(text); }

// Lexical normalisation of an absolute path, without a trailing slash.
std::string CleanAbsolute(const std::string& path) {
  // Trace: "/a/b/../c/" normalises to "/a/c/" and then loses its trailing slash, giving "/a/c".
  // The root "/" is left as it is.
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string JoinPath(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  // Skipping the separator here keeps "dir/" from becoming "dir//file".
  if (dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

// The text after the last "." of the path's last element, or "".
std::string ConfigType(const std::string& path) {
  // A dot before the last slash belongs to a directory, so "conf.d/config" has no type.
  // "/etc/config.yaml" gives "yaml".
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

bool ExistsAndNotDirectory(const std::string& path) {
  struct stat st;
  // stat follows symlinks, so a link to a file counts, while a directory named like a candidate is
  // passed over.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

Registry::Registry() : Registry(Options{}) {}

// Every empty option is filled here, so the rest of the class calls options_ members without
// checking them.
Registry::Registry(Options options) : options_(std::move(options)) {
  if (!options_.getenv) options_.getenv = ProcessEnv;
  if (!options_.getcwd) options_.getcwd = WorkingDirectory;
  if (!options_.parse) options_.parse = ParseConfig;
  if (options_.types.empty()) options_.types = SupportedTypes();
  if (!options_.print) options_.print = PrintToStdout;
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

void Registry::SetDefault(std::string_view key, Value value) {
  // SplitKey always returns at least one part, so path.back() below is valid even for an empty
  // key.
  std::vector<std::string> path = SplitKey(strings::AsciiLower(key));
  Table* table = &defaults_;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    // operator[] inserts a null value for a missing part, and the check below turns it, or any
    // scalar in the way, into an empty table.
    Value& next = (*table)[path[i]];
    if (!std::holds_alternative<Table>(next.v)) next.v = Table{};
    table = &std::get<Table>(next.v);
  }
  (*table)[path.back()] = std::move(value);
}

void Registry::AddConfigPath(std::string_view path) {
  if (path.empty()) return;
  // If the working directory is unknown, absolute stays "". That empty entry is still appended,
  // though only once.
  std::string absolute;
  if (path.front() == '/') {
    absolute = CleanAbsolute(std::string(path));
  } else {
    Result<std::string> cwd = options_.getcwd();
    if (cwd.err) {
      PrintErrorLine("Couldn't discover absolute path");
      PrintErrorLine(cwd.err.message());
    } else {
      absolute = CleanAbsolute(JoinPath(cwd.value, std::string(path)));
    }
  }
  // A duplicate directory keeps its first position in the search order.
  if (std::find(config_paths_.begin(), config_paths_.end(), absolute) == config_paths_.end()) {
    config_paths_.push_back(std::move(absolute));
  }
}

void Registry::PrintErrorLine(std::string_view text) const {
  std::time_t secs = std::chrono::system_clock::to_time_t(options_.now());
  std::tm tm{};
  char stamp[32] = "";
  // If localtime_r fails, the stamp stays empty and the line reads "ERROR  <text>".
  if (localtime_r(&secs, &tm) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  }
  options_.print("ERROR " + std::string(stamp) + " " + std::string(text) + "\n");
}

void Registry::SetConfigName(std::string_view name) {
  if (name.empty()) return;
  config_name_ = name;
  // Clearing the file path makes the next read search under the new name.
  config_file_.clear();
}

void Registry::SetConfigFile(std::string_view path) { config_file_ = path; }

void Registry::SetEnvPrefix(std::string_view prefix) { env_prefix_ = prefix; }

void Registry::SetEnvKeyReplacer(std::vector<std::pair<std::string, std::string>> pairs) {
  env_replacer_ = std::move(pairs);
}

void Registry::AutomaticEnv() { automatic_env_ = true; }

Result<std::string> Registry::FindConfigFile() const {
  // Directories form the outer loop and types the inner one, so every type is tried in a directory
  // before the next directory. Trace: with dirs "/a" and "/b" and types yaml and json, the order
  // is /a/config.yaml, /a/config.json, /b/config.yaml, /b/config.json.
  for (const std::string& dir : config_paths_) {
    for (const std::string& type : options_.types) {
      std::string candidate = JoinPath(dir, config_name_ + "." + type);
      if (ExistsAndNotDirectory(candidate)) return {candidate, Error()};
    }
  }
  std::string dirs = "[";
  for (size_t i = 0; i < config_paths_.size(); ++i) {
    if (i > 0) dirs += " ";
    dirs += config_paths_[i];
  }
  // With directories "/a" and "/b" the list reads "[/a /b]". It is then quoted as a whole in the
  // error.
  dirs += "]";
  return {"", Error::New("Config File " + strings::Quote(config_name_) + " Not Found in " +
                         strings::Quote(dirs))};
}

Error Registry::ReadInConfig() {
  ReadAttempt attempt;
  attempt.name = config_name_;
  // A search happens exactly when no file path is set. The directories are recorded only in that
  // case.
  attempt.searched = config_file_.empty();
  if (attempt.searched) attempt.dirs = config_paths_;
  attempt.err = Read(&attempt);
  Error err = attempt.err;
  // Attempts are recorded whether or not the read fails.
  read_attempts_.push_back(std::move(attempt));
  return err;
}

Error Registry::Read(ReadAttempt* attempt) {
  if (config_file_.empty()) {
    Result<std::string> found = FindConfigFile();
    if (found.err) return found.err;
    // The found path is stored before reading, so it stays in use even if the read or parse below
    // fails.
    config_file_ = found.value;
  }
  attempt->path = config_file_;
  std::string type = ConfigType(config_file_);
  // A file named outright is checked against the same list, so an unknown extension fails before
  // the file is opened.
  if (std::find(options_.types.begin(), options_.types.end(), type) == options_.types.end()) {
    return Error::New("Unsupported Config Type " + strings::Quote(type));
  }
  Result<std::string> text = file::ReadFile(config_file_, kMaxConfigBytes);
  if (text.err) return text.err;
  // The parse fills a local table, so a failed parse leaves file_layer_ as it was.
  Table table;
  if (Error err = options_.parse(type, text.value, &table)) {
    return Error::New("While parsing config: " + err.message());
  }
  file_layer_ = LowerCaseKeys(std::move(table));
  file_layer_path_ = config_file_;
  return Error();
}

Registry& Global() {
  // The static is built on the first call. Since C++11 that first construction is synchronised.
  static Registry registry;
  return registry;
}

}  // namespace thrum::settings
