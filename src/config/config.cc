/*
 * Registers the product-wide default settings in a registry, then points that registry at a
 * configuration file and the environment. Initialize runs two helpers that call SetDefault once
 * per key through small typed wrappers. A later call on the same key replaces the earlier value.
 * InitConfigParsing registers the defaults first. It then either names one file or sets up a
 * search over the home, system and working directories, turns on environment lookup and reads the
 * file.
 */
#include "config/config.h"

#include <cstdint>
#include <string>

namespace thrum::config {
namespace {

// Addresses of the product's services and downloads.
constexpr char kWebAppURL[] = "https://app.vantrel.io";
constexpr char kApiURL[] = "https://api.vantrel.io";
constexpr char kDownloads[] = "https://downloads.vantrel.io";

void Text(settings::Registry& r, std::string_view key, std::string value) {
  r.SetDefault(key, settings::Value(std::move(value)));
}
void Int(settings::Registry& r, std::string_view key, std::int64_t value) {
  r.SetDefault(key, settings::Value(value));
}
void Bool(settings::Registry& r, std::string_view key, bool value) {
  r.SetDefault(key, settings::Value(value));
}
// Plain concatenation with no separator added, so each caller's rest begins with "/".
std::string Download(std::string_view rest) { return std::string(kDownloads) + std::string(rest); }

void ServiceDefaults(settings::Registry& r) {
  Bool(r, "devmode", false);
  Int(r, "port", 9090);
  Text(r, "db.connection", "user=postgres dbname=vr sslmode=disable");
  Text(r, "db.migrations", "migrations");
  Text(r, "scheduler.host", "localhost");
  Int(r, "scheduler.port", 9091);
  Text(r, "upstream.host", kWebAppURL);
  Text(r, "upstream.spec", "@every 1h");
  Bool(r, "upstream.sync", false);
  Int(r, "upstream.port", 443);
  // Same value as upstream.host; the test checks that the two match.
  Text(r, "host", kWebAppURL);
  Text(r, "upstream.apihost", kApiURL);
  Int(r, "upstream.apiport", 443);
  Int(r, "tunnel.port", 9092);
  Int(r, "tunnel.tlsport", 9093);
  Text(r, "tunnel.portconfig_file", "/etc/vantrel/portconfig.toml");
  Text(r, "tunnel.haproxy_conf", "/etc/haproxy/haproxy.cfg");
  Text(r, "cache.addr", "localhost:6379");
  Text(r, "cache.password", "");
  Text(r, "tunnel.loading_page", "assets/tunnel.loading.html");
  Text(r, "tunnel.error_page", "assets/tunnel.error.html");
  // The payment provider's secret key has no built-in value: it comes from
  // configuration only.
  Text(r, "stripe.key", "");
  Text(r, "stripe.plan", "plan_vantrel_standard");
  Text(r, "upstream.spec", "@monthly");  // replaces "@every 1h" above
}

void DownloadAndCloudDefaults(settings::Registry& r) {
  Text(r, "vrc-connect.windows_vrc_connect_url", Download("/vrc-connect/windows/vrc-connect.zip"));
  Text(r, "vrc-connect.darwin_vrc_connect_url", Download("/vrc/1.2.5/vrc_1.2.5_darwin_amd64.zip"));
  Text(r, "vrc-connect.linux_vrc_connect_url", Download("/vrc/1.2.5/vrc_1.2.5_linux_amd64.zip"));
  Text(r, "yoke-cli.base_url", Download("/yoke/"));
  Text(r, "yoke-cli.version", "1.0.3");
  // Set directly because the value is a list holding one host name; GetString on it gives empty
  // text, as the test expects.
  r.SetDefault("tunnel.gateways", settings::Value(settings::List{std::string("gw.vantrel.io")}));
  Text(r, "interrupt.bin_src", Download("/interrupt/bin/"));
  // Registers five keys, awsmaster.access_key through awsmaster.role, each with an empty default.
  for (const char* key : {"access_key", "secret_key", "bucket", "region", "role"}) {
    Text(r, std::string("awsmaster.") + key, "");
  }
  Text(r, "cloud-connector.type", "saas");
  Text(r, "cloud-connector.api_key_validation_route", "api/api-keys/validate?accountId=%s");
  Text(r, "cloud-connector.cost_details_route", "orvo/api/graphql?accountIdentifier=%s");
  Text(r, "proxy-manager.azure_path", Download("/proxy-manager/azure/proxy-manager-0.0.2.zip"));
  Text(r, "proxy-manager.aws_path", Download("/proxy-manager/aws/proxy-manager-0.0.4.zip"));
  Text(r, "metrics.segment", "");
  // replaces version 0.0.4 above
  Text(r, "proxy-manager.aws_path", Download("/proxy-manager/aws/proxy-manager-0.0.5.zip"));
  Int(r, "cache.db", 0);
}

}  // namespace

// No key is shared between the two helpers, so their order does not change the result.
void Initialize(settings::Registry& registry) {
  ServiceDefaults(registry);
  DownloadAndCloudDefaults(registry);
}

void Initialize() { Initialize(settings::Global()); }

void InitConfigParsing(settings::Registry& registry, const settings::HomeLookup& home,
                       std::string_view path, std::string_view system_dir) {
  Initialize(registry);
  if (!path.empty()) {
    registry.SetConfigFile(path);
  } else {
    // A failed home lookup is printed and that directory is left out; the search still covers the
    // system and working directories.
    Result<std::string> dir = home();
    if (dir.err) {
      registry.Print("Error while loading config " + dir.err.message() + "\n");
    } else {
      registry.AddConfigPath(dir.value);
    }
    // Directories are searched in the order added; the test shows a home file winning over one in
    // the working directory.
    registry.AddConfigPath(system_dir);
    registry.AddConfigPath(".");
    registry.SetConfigName("vantrel");
    registry.SetConfigFile("");
  }
  // With this prefix and replacer, db.migrations is looked up as <PREFIX>_DB_MIGRATIONS when the
  // value is read, so a variable set after this pass still counts.
  registry.SetEnvPrefix("vantrel");
  registry.SetEnvKeyReplacer({{".", "_"}});
  registry.AutomaticEnv();
  // A failed read is not this pass's business to report: programs that need a file
  // read their own.
  if (!registry.ReadInConfig()) {
    // Only a file that was read is announced; one that was found but failed to parse stays silent,
    // though ConfigFileUsed still gives its path.
    registry.Print("Using config file: " + registry.ConfigFileUsed() + "\n");
  }
}

void InitConfigParsing(std::string_view path) {
  InitConfigParsing(settings::Global(), settings::HomeDir, path);
}

}  // namespace thrum::config
