// The layered configuration registry.
//
// A Registry answers "what is the value of key K, as text?" from three sources,
// first match wins: the environment (when automatic lookup is on), the table read
// from one configuration file, and the registered defaults. Keys are dot-separated
// paths ("metrics.memory") matched without regard to ASCII letter case.
//
// The file is either named outright (SetConfigFile) or searched for: every search
// directory in the order added, and within a directory every supported type in the
// order of SupportedTypes(), as "<dir>/<name>.<type>". Once a search has found a
// file its path is kept and later reads use it without searching, until
// SetConfigFile or SetConfigName clears it.
//
// The registry prints a few messages on standard output by design (an unusable
// search directory); everything else is returned as an Error for the caller to
// show. All of its contact with the process (environment, working directory, the
// clock of those messages, the parsers, standard output) goes through Options, so
// tests can run it against a fake world.
//
// Thread-safety: none. The process fills its registry on the main thread during
// start-up and only reads it afterwards; const methods may then be called from any
// thread.
#ifndef THRUM_BASE_SETTINGS_REGISTRY_H_
#define THRUM_BASE_SETTINGS_REGISTRY_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/settings/formats/value.h"

namespace thrum::settings {

// Looks up an environment variable: nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment (getenv).
std::optional<std::string> ProcessEnv(const std::string& name);

// The text of a value as a setting: strings unchanged, integers in decimal,
// floating-point numbers in the shortest form that reads back exactly, without
// exponent ("7.5", "80", "0.00001"; "+Inf", "-Inf", "NaN"), booleans "true" or
// "false", dates as their text, and "" for null, lists and tables.
std::string ValueToText(const Value& value);

// Returns `table` with every key, at every depth (tables inside lists included),
// in ASCII lower case. Of two keys that differ only in case one survives.
Table LowerCaseKeys(Table table);

class Registry {
 public:
  struct Options {
    // Environment variables. Default: ProcessEnv.
    EnvLookup getenv;
    // The current working directory, or an error whose text is the system's reason.
    // Default: getcwd(3).
    std::function<Result<std::string>()> getcwd;
    // Parses a file's text by type. Default: ParseConfig of the formats module.
    std::function<Error(std::string_view type, std::string_view text, Table* out)> parse;
    // The supported types in search order. Default: SupportedTypes().
    std::vector<std::string> types;
    // Writes text to standard output without waiting for it. Default:
    // log::StandardOutput(), which the process drains before it ends.
    std::function<void(std::string_view)> print;
    // The local wall clock of the printed error lines. Default: system_clock.
    std::function<std::chrono::system_clock::time_point()> now;
  };

  // A registry over the real process. Name "config", everything else empty.
  Registry();
  // Fields of `options` left empty take their defaults.
  explicit Registry(Options options);

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers a default: the key is lower-cased and split at "."; intermediate
  // tables are created (replacing any non-table value in the way), and a value
  // already registered under the key is replaced.
  void SetDefault(std::string_view key, Value value);

  // Adds a search directory. An empty path is ignored. A relative path is joined to
  // the working directory of this moment; the result is normalised lexically and
  // appended unless the list holds it already. If the working directory cannot be
  // determined, two error lines are printed and an empty entry stands in for the
  // directory (a search there finds nothing in a vanished directory).
  void AddConfigPath(std::string_view path);

  // Sets the name searched for (without extension) and clears the file path. An
  // empty name is ignored.
  void SetConfigName(std::string_view name);

  // Sets the configuration file path, used as given; an empty path clears it so
  // the next read searches.
  void SetConfigFile(std::string_view path);

  // Sets the prefix of environment variable names (empty: no prefix).
  void SetEnvPrefix(std::string_view prefix);

  // Sets the replacements applied to environment variable names, as (old, new)
  // pairs tried in order at each position of the name, left to right.
  void SetEnvKeyReplacer(std::vector<std::pair<std::string, std::string>> pairs);

  // Switches on automatic environment lookup for every key.
  void AutomaticEnv();

  // Chooses, reads and parses the configuration file and, only on success, makes its
  // contents (keys lower-cased) the whole file layer. Errors:
  //   Config File "<name>" Not Found in "[<dir> <dir> ...]"
  //   Unsupported Config Type "<type>"
  //   open <path>: <reason>   /   read <path>: <reason>
  //   While parsing config: <reason>
  // On any error the file layer is left exactly as it was. A path found by the
  // search is kept even when reading or parsing it then fails.
  Error ReadInConfig();

  // The value of `key` as text (ValueToText), or "" when no source has it.
  std::string GetString(std::string_view key) const;

  // The environment variable that automatic lookup reads for `key`.
  std::string EnvVariable(std::string_view key) const;

  // Where the value of a key comes from.
  struct Origin {
    enum class Layer { kNone, kEnvironment, kFile, kDefault };
    Layer layer = Layer::kNone;
    // kEnvironment: the variable's name. kFile: the key as the file layer holds
    // it (lower case, its parts joined by "."). Empty otherwise.
    std::string name;
    // The key reads "" because a variable or file value of a leading part of it
    // (THRUM_METRICS, a text "metrics" in the file) hides it; `name` names that.
    bool hidden = false;
  };
  struct Explained {
    std::string value;  // exactly what GetString gives
    Origin origin;
  };
  // The value of `key` as GetString answers it, and the source that answered.
  Explained Explain(std::string_view key) const;

  // One ReadInConfig call, as it went.
  struct ReadAttempt {
    std::string name;               // the configuration name searched for
    std::vector<std::string> dirs;  // the directories searched (empty: path given)
    bool searched = false;          // false when a path was set beforehand
    std::string path;               // the file chosen; "" when the search found none
    Error err;                      // the read's error; none on success
  };
  // Every ReadInConfig call so far, in order.
  const std::vector<ReadAttempt>& read_attempts() const { return read_attempts_; }
  // The file whose contents form the file layer ("" while it is empty).
  const std::string& file_layer_path() const { return file_layer_path_; }

  // The configuration file path in use ("" when none is set).
  const std::string& ConfigFileUsed() const { return config_file_; }

  // Writes `text` to the registry's standard output (Options::print).
  void Print(std::string_view text) const { options_.print(text); }

  // Read access to the state, for diagnostics and tests.
  const std::vector<std::string>& config_paths() const { return config_paths_; }
  const std::string& config_name() const { return config_name_; }
  const std::string& env_prefix() const { return env_prefix_; }
  bool automatic_env() const { return automatic_env_; }
  const Table& defaults() const { return defaults_; }
  const Table& file_layer() const { return file_layer_; }

 private:
  // The environment variable name of a lower-cased key.
  std::string EnvName(std::string_view key) const;
  // The value of a set, non-empty variable for `key`, if any.
  std::optional<std::string> EnvValue(std::string_view key) const;
  // Lookup in the environment: the value, or nullopt; *shadowed is set to the
  // variable of a leading part of the key when one is set.
  std::optional<std::string> FromEnv(const std::vector<std::string>& path,
                                     std::optional<std::string>* shadowed) const;
  // The path of the first existing candidate of the search, or the not-found error.
  Result<std::string> FindConfigFile() const;
  // ReadInConfig, recording its course in *attempt.
  Error Read(ReadAttempt* attempt);
  void PrintErrorLine(std::string_view text) const;

  Options options_;
  std::string config_name_ = "config";
  std::string config_file_;
  std::vector<std::string> config_paths_;
  std::string env_prefix_;
  std::vector<std::pair<std::string, std::string>> env_replacer_;
  bool automatic_env_ = false;
  Table defaults_;
  Table file_layer_;
  std::string file_layer_path_;
  std::vector<ReadAttempt> read_attempts_;
};

// The process-wide registry, created on first use over the real process.
Registry& Global();

}  // namespace thrum::settings

#endif  // THRUM_BASE_SETTINGS_REGISTRY_H_
