// Fuzzes the registry's key lookup: defaults, a file layer and an environment made
// from the input, then keys looked up as text.
//
// Checks that no lookup crashes, hangs or reads out of bounds whatever the keys and
// tables, and that a floating-point value's text has no exponent and reads back to
// the same value.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/settings/registry.h"

namespace {

using thrum::settings::Date;
using thrum::settings::List;
using thrum::settings::Registry;
using thrum::settings::Table;
using thrum::settings::Value;

std::string g_config_dir;
std::string g_config_file;  // an empty file the registry "reads"; its table comes from the input

void RemoveConfigDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_config_dir, ec);
}

// Declared ahead because MakeTable and MakeValue call each other.
Value MakeValue(FuzzedDataProvider& in, int depth);

// Up to four entries while depth is above zero and none at zero, so nesting stays bounded; a
// repeated key overwrites, leaving fewer entries than drawn.
Table MakeTable(FuzzedDataProvider& in, int depth) {
  Table t;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, depth > 0 ? 4 : 0);
  for (size_t i = 0; i < n; ++i) t[in.ConsumeRandomLengthString(16)] = MakeValue(in, depth - 1);
  return t;
}

// The selector takes 0 to 7; a list holds one element and becomes a null value at depth 0, and 7
// gives a table at this depth, which is empty at depth 0.
Value MakeValue(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return Value();
    case 1:
      return std::string(in.ConsumeRandomLengthString(16));
    case 2:
      return in.ConsumeIntegral<std::int64_t>();
    case 3:
      return in.ConsumeFloatingPoint<double>();
    case 4:
      return in.ConsumeBool();
    case 5:
      return Date{in.ConsumeRandomLengthString(16)};
    case 6:
      return depth > 0 ? Value(List{MakeValue(in, depth - 1)}) : Value();
    default:
      return MakeTable(in, depth);
  }
}

// Non-finite values are only rendered; a finite value's text must parse whole with from_chars back
// to the same double and contain no exponent, so 1e20 must come out as plain digits.
void CheckDoubleText(double d) {
  std::string text = thrum::settings::ValueToText(Value(d));
  if (!std::isfinite(d)) return;
  double back = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  if (ec != std::errc() || end != text.data() + text.size() || back != d) std::abort();
  if (text.find_first_of("eE") != std::string::npos) std::abort();
}

}  // namespace

// Runs once per process: a fresh directory under /tmp with an empty config.json, removed at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/thrum-registry-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  g_config_dir = dir;
  g_config_file = g_config_dir + "/config.json";
  std::ofstream(g_config_file) << "";
  std::atexit(RemoveConfigDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::map<std::string, std::string> env;
  // Drawn before any operation and handed out by the parse stub whatever file or text it is asked
  // for.
  Table file = MakeTable(in, 6);
  Registry::Options options;
  // Captures env by reference, so variables that case 1 adds after AutomaticEnv or SetEnvPrefix
  // are still seen by later lookups.
  options.getenv = [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // A fixed working directory keeps the registry from consulting the real one.
  options.getcwd = [] { return thrum::Result<std::string>{"/fuzz", thrum::Error()}; };
  options.parse = [&file](std::string_view, std::string_view, Table* out) {
    *out = file;
    return thrum::Error();
  };
  options.print = [](std::string_view) {};
  Registry registry(std::move(options));

  // Every selector read consumes input, so the loop ends once the bytes run out; the order of
  // defaults, environment, prefixes and reads is left to the input.
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        registry.SetDefault(in.ConsumeRandomLengthString(32), MakeValue(in, 4));
        break;
      case 1:
        env[in.ConsumeRandomLengthString(32)] = in.ConsumeRandomLengthString(16);
        break;
      case 2:
        registry.SetEnvPrefix(in.ConsumeRandomLengthString(8));
        break;
      case 3:
        registry.SetEnvKeyReplacer(
            {{in.ConsumeRandomLengthString(2), in.ConsumeRandomLengthString(4)}});
        break;
      case 4:
        registry.AutomaticEnv();
        break;
      case 5:
        registry.SetConfigFile(g_config_file);
        // The file exists and the parse stub never fails, so reading must succeed; any error
        // aborts.
        if (registry.ReadInConfig()) std::abort();
        break;
      case 6:
        CheckDoubleText(in.ConsumeFloatingPoint<double>());
        break;
      default:
        // The value is dropped; only that the lookup runs without crashing is checked.
        registry.GetString(in.ConsumeRandomLengthString(64));
        break;
    }
  }
  return 0;
}
