#!/usr/bin/env bash
# The agent's textfile end to end with Debian's node_exporter and Prometheus,
# all on loopback and started here: node_exporter reads the agent's file,
# Prometheus scrapes node_exporter every second and evaluates the shipped alert
# rules with their times scaled down.
#
# First the alert rules' own tests (promtool test rules). Then checks that the
# file passes `promtool check metrics` at every write, that its
# heartbeat counters match the heartbeats the API stand-in received, that a
# query through Prometheus's HTTP API sees the counter rise, and that with the
# stand-in stopped the failing-heartbeats alert becomes pending.
#
#   packaging/textfile-test.sh path/to/thrum
#
# Exit status 77 when the machine lacks prometheus, prometheus-node-exporter
# (scripts/install-deps watch) or python3.
set -euo pipefail

binary=$(realpath "${1:?usage: textfile-test.sh THRUM_BINARY}")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=testing/standin.sh
source "$here/../testing/standin.sh"
[ -x "$binary" ] || { echo "textfile-test: not executable: $binary" >&2; exit 2; }
for tool in prometheus prometheus-node-exporter promtool python3 curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "textfile-test: SKIP: no $tool (scripts/install-deps watch)" >&2
    exit 77
  fi
done

promtool check rules "$here/watch/thrum-alerts.yml" >/dev/null
(cd "$here/watch" && promtool test rules thrum-alerts_test.yml) ||
  { echo "textfile-test: FAIL: the alert rules' tests" >&2; exit 1; }

scratch=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "textfile-test: FAIL: $*" >&2
  for f in "$scratch"/*.out "$scratch"/*.err "$scratch"/*.log; do
    [ -s "$f" ] && { echo "--- ${f##*/}" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# A free loopback port (taken again at once: the race is harmless here).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Prometheus's answer to the instant query $1, as the first sample's value
# ("" when there is none).
query() {
  curl -fsS --max-time 5 "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1" |
    python3 -c 'import json, sys
r = json.load(sys.stdin)["data"]["result"]
print(r[0]["value"][1] if r else "")'
}

# The state ("pending", "firing") of the alert $1, "" when inactive.
alert_state() {
  curl -fsS --max-time 5 "http://127.0.0.1:$prom_port/api/v1/alerts" |
    python3 -c 'import json, sys
a = [x["state"] for x in json.load(sys.stdin)["data"]["alerts"] if x["labels"]["alertname"] == sys.argv[1]]
print(a[0] if a else "")' "$1"
}

# Runs until killed: keeps a copy of every version of the file, told by its
# inode (each write renames a new file into place). The writes are at least a
# second apart, so a look every 20 ms misses none.
keep_every_write() { # FILE DIR
  exec python3 - "$1" "$2" <<'PY'
import os, sys, time
path, out = sys.argv[1], sys.argv[2]
last = None
n = 0
open(os.path.join(out, "ready"), "w").close()
while True:
    try:
        with open(path, "rb") as f:
            ino = os.fstat(f.fileno()).st_ino
            if ino != last:
                data = f.read()
                last = ino
                n += 1
                with open(os.path.join(out, "%05d.prom" % n), "wb") as o:
                    o.write(data)
    except FileNotFoundError:
        pass
    time.sleep(0.02)
PY
}

textfile_dir=$scratch/textfile
mkdir "$textfile_dir"
textfile=$textfile_dir/thrum.prom

python3 -u "$here/../testing/standin.py" --print-beats </dev/null \
  >"$scratch/standin.out" 2>"$scratch/standin.err" &
standin=$!
pids+=("$standin")
port=$(standin_port "$scratch/standin.out") || fail "the stand-in printed no port"

mkdir "$scratch/writes"
keep_every_write "$textfile" "$scratch/writes" &
pids+=("$!")
for _ in $(seq 300); do
  [ -e "$scratch/writes/ready" ] && break
  sleep 0.1
done
[ -e "$scratch/writes/ready" ] || fail "the write watcher did not start"

# Both loops: every check of each finds a match and beats.
(exec -a "thrum-textfile-probe-$$" sleep 1000) &
pids+=("$!")
env -i PATH=/usr/bin:/bin HOME="$scratch" THRUM_TEXTFILE="$textfile" \
  THRUM_APIURL="http://127.0.0.1:$port" THRUM_RULEHOSTNAME=svc.example.com THRUM_ACCOUNTID=acc \
  THRUM_METRICS_MEMORY=0 THRUM_PROCESS_CONDITION="^sleep thrum-textfile-probe-$$" \
  "$binary" start >"$scratch/agent.out" 2>"$scratch/agent.err" &
agent=$!
pids+=("$agent")

exporter_port=$(free_port)
prometheus-node-exporter --web.listen-address="127.0.0.1:$exporter_port" \
  --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$textfile_dir" >"$scratch/exporter.out" 2>"$scratch/exporter.err" &
pids+=("$!")

# The shipped rules with their times scaled down: the failing heartbeats'
# window from 5 minutes to 40 seconds (a check every 30 s keeps a failure in
# it), their hold from 10 minutes to 5, so that the alert stays pending here.
sed -e 's/\[5m\]/[40s]/g' -e 's/for: 10m/for: 5m/' "$here/watch/thrum-alerts.yml" >"$scratch/rules.yml"
promtool check rules "$scratch/rules.yml" >/dev/null || fail "the scaled rules do not load"
prom_port=$(free_port)
cat >"$scratch/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: ["$scratch/rules.yml"]
scrape_configs:
  - job_name: node
    static_configs: [{targets: ["127.0.0.1:$exporter_port"]}]
YAML
prometheus --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$scratch/prometheus.out" 2>"$scratch/prometheus.err" &
pids+=("$!")

# Waits up to $1 seconds for the command that follows to succeed.
await() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    kill -0 "$agent" 2>/dev/null || fail "the agent ended"
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 1
  done
}
sent_at_least() { # N
  local v
  v=$(query 'sum(thrum_heartbeats_total{result="sent"})' 2>/dev/null) || return 1
  [ -n "$v" ] && [ "${v%.*}" -ge "$1" ]
}

# The first check of each loop beats at once; the next one within 30 s.
await 60 sent_at_least 2 || fail "Prometheus never saw the first heartbeats"
first=$(query 'sum(thrum_heartbeats_total{result="sent"})')
await 60 sent_at_least $((${first%.*} + 1)) || fail "the heartbeat counter did not rise past $first"
echo "textfile-test: Prometheus saw the heartbeat counter rise from $first to" \
  "$(query 'sum(thrum_heartbeats_total{result="sent"})')"

# The file's counters against what the stand-in received. The file follows a
# heartbeat within a second; the two loops' checks come at their own random
# phases, so the two counts are compared until they agree, a little while at most.
counts_agree() {
  beats=$(grep -c '^BEAT ' "$scratch/standin.out" || true)
  counted=$(awk '/^thrum_heartbeats_total\{.*result="sent"/ {n += $2} END {print n + 0}' "$textfile")
  [ "$beats" -eq "$counted" ]
}
await 10 counts_agree ||
  fail "the file counts $counted heartbeats sent, the stand-in received $beats"
grep -q '^thrum_heartbeats_total{loop="process",result="sent"} [1-9]' "$textfile" ||
  fail "no process heartbeat in the file"
grep -q '^thrum_heartbeats_total{loop="metrics",result="sent"} [1-9]' "$textfile" ||
  fail "no metrics heartbeat in the file"

kill "$standin"
wait "$standin" 2>/dev/null || true
stopped=$SECONDS
is_pending() { [ "$(alert_state ThrumHeartbeatsFailing 2>/dev/null)" = pending ]; }
await 150 is_pending || fail "ThrumHeartbeatsFailing never became pending"
echo "textfile-test: ThrumHeartbeatsFailing pending $((SECONDS - stopped)) s after the stand-in stopped"
grep -Eq '^thrum_heartbeats_total\{loop="(process|metrics)",result="failed"\} [1-9]' "$textfile" ||
  fail "no failed heartbeat in the file"

sleep 0.5
writes=0
for f in "$scratch"/writes/*.prom; do
  promtool check metrics <"$f" >"$scratch/promtool.log" 2>&1 ||
    fail "write ${f##*/} fails promtool check metrics: $(cat "$f" "$scratch/promtool.log")"
  writes=$((writes + 1))
done
# At least the first check's, the second's and a failing one's.
[ "$writes" -ge 3 ] || fail "only $writes writes were seen"
grep -q 'level=warning' "$scratch/agent.err" && fail "the agent warned: $(grep level=warning "$scratch/agent.err")"
echo "textfile-test: OK: $writes writes, each clean for promtool check metrics"
