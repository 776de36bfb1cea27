# thrum configuration: copy to /etc/vantrel/thrum.hcl and adjust.
# Set at least one of metrics.memory, metrics.cpu and process.condition.

apiURL       = "https://api.vantrel.io/gateway"
ruleHostName = "shop-7.example.com"
accountID    = "acc-123"

metrics {
  # Whole-machine memory in use (MemTotal - MemAvailable), decimal units: 2GB = 2000000000 bytes.
  memory = "2GB"
  # Whole-machine CPU usage in percent (user + system time over one second).
  cpu = 80
}

process {
  # RE2 expression searched for in "<name> <command line>" of every process.
  # A backslash must be doubled here ("\\d" for \d).
  condition = "^java .*shop"
}
