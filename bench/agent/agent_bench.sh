#!/usr/bin/env bash
# Measures a running `thrum start` against the local API stand-in on loopback,
# with a process condition (a decoy process that this script starts) and a
# memory threshold of 0, so that both heartbeat loops beat in every cycle:
#
#   (a) memory just after its first heartbeats: VmRSS and RssAnon from
#       /proc/PID/status, Pss from /proc/PID/smaps_rollup; over plain http, over
#       https trusting only the stand-in's CA, and over https trusting the
#       system's roots (looked up in its hashed certificate directory, as in
#       production) plus the stand-in's CA;
#   (b) CPU time per minute while idle between cycles, both loops running, over
#       https with the system roots: utime+stime from /proc/PID/stat (clock
#       ticks), and the threads' run time from /proc/PID/task/*/schedstat (ns);
#   (c) start-up time to the first heartbeat with a process condition alone:
#       from spawning the agent to the stand-in receiving the usage update
#       (median of several runs), over https and over http.
#
# For scale, min_post (beside this script), a minimal program that links libcurl
# and RE2 and sends one POST over TLS, reports its own memory on the same
# machine, loading the system's whole CA bundle.
#
# Usage: bench/agent/agent_bench.sh [build-dir] [idle-seconds] [startup-runs]
#   build-dir     a Release build with -DTHRUM_BENCH=ON (default: build-bench);
#                 made with Ninja if missing, and thrum and min_post built in it
#   idle-seconds  length of the idle CPU measurement (default: 120, about four
#                 cycles of each loop)
#   startup-runs  runs of the start-up measurement per scheme (default: 9)
#
# BENCH_AGENT=PATH measures that agent binary in place of build-dir's (the static
# one of scripts/package, say); min_post stays build-dir's.
#
# The last line is the summary.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
idle=${2:-120}
runs=${3:-9}
system_bundle=/etc/ssl/certs/ca-certificates.crt

die() {
  echo "agent_bench: $*" >&2
  exit 1
}

# shellcheck source=bench/agent/common.sh
source bench/agent/common.sh
bench_build "$build" thrum min_post
thrum=$(realpath "${BENCH_AGENT:-$build/thrum}")
min_post=$(realpath "$build/bench/agent/min_post")
[[ -r $system_bundle ]] || die "no system CA bundle at $system_bundle (package ca-certificates)"


# The stand-in, TLS and plain HTTP on one port.
start_standin --tls-dir "$tmp/pki"
pids+=("$standin")
cat "$system_bundle" "$tmp/pki/ca.pem" >"$tmp/bundle.pem"

# A process for the process condition to match: its command string holds $token.
token=agentbench$RANDOM$RANDOM
(exec -a "$token" sleep 3600) &
pids+=("$!")

control() { curl -sS -X "$1" --data-binary "${3:-}" "http://127.0.0.1:$port$2"; }
# The usage updates in the stand-in's record.
beats() { control GET /_standin/requests | { grep -o '"method": *"POST"' || true; } | wc -l; }

# Waits until the stand-in's record holds $1 heartbeats; at most $2 seconds.
wait_beats() {
  local deadline=$((SECONDS + $2))
  while (($(beats) < $1)); do
    ((SECONDS < deadline)) || die "no heartbeat within $2 s; agent log: $(tail -n 5 "$tmp/agent.log")"
    sleep 0.005
  done
}

# Starts `thrum start` against URL $1 with the settings that follow, in a clean
# environment; its pid in $agent.
start_agent() {
  local url=$1
  shift
  (cd "$tmp/run" && exec env -i HOME="$tmp/run" PATH=/usr/bin:/bin THRUM_APIURL="$url" \
    THRUM_RULEHOSTNAME=bench THRUM_ACCOUNTID=bench "$@" "$thrum" start) \
    >>"$tmp/agent.out" 2>>"$tmp/agent.log" &
  agent=$!
}

stop_agent() {
  kill "$agent" 2>/dev/null || true
  wait "$agent" 2>/dev/null || true
  agent=""
}

# "VmRSS RssAnon Pss" of pid $1, in KiB.
memory() {
  local status
  status=$(awk '/^VmRSS:/ { r = $2 } /^RssAnon:/ { a = $2 } END { print r, a }' "/proc/$1/status")
  echo "$status $(awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup")"
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
run_ns() { cat "/proc/$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%d\n", s }'; }

both_loops=(THRUM_PROCESS_CONDITION="$token" THRUM_METRICS_MEMORY=0)
https_ca=(SSL_CERT_FILE="$tmp/pki/ca.pem")
# As in production: the system roots looked up in the hashed certificate
# directory, here with the stand-in's CA beside them.
https_system=(SSL_CERT_DIR="$tmp/pki/certs:/etc/ssl/certs")

# (a) Memory after the first heartbeat of each loop, for one trust setting:
# starts the agent (left running, pid in $agent) and sets rss, anon and pss.
memory_after_first_beats() {
  local url=$1
  shift
  local before
  before=$(beats)
  start_agent "$url" "${both_loops[@]}" "$@"
  wait_beats $((before + 2)) 30
  sleep 0.2  # let the second answer be read
  read -r rss anon pss <<<"$(memory "$agent")"
}
min_field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$2"; }

# The usage endpoint answers after 50 ms, a round trip to a remote API: the two
# loops' heartbeats of a cycle then overlap, as they do in production, and each
# loop's request needs a connection of its own.
control POST /_standin/rules '{"path": "/internal/services/usage", "always": true, "delay": 0.05,
  "envelope": {"success": true, "errors": null, "response": null}}' >/dev/null

echo "memory after the first heartbeats (KiB: VmRSS RssAnon Pss)"
memory_after_first_beats "http://127.0.0.1:$port"
stop_agent
http_rss=$rss
echo "  agent, http:                 $rss $anon $pss"
memory_after_first_beats "https://127.0.0.1:$port" "${https_ca[@]}"
stop_agent
echo "  agent, https, stand-in CA:   $rss $anon $pss"
min_ca=$("$min_post" "https://127.0.0.1:$port/internal/services/usage" "$tmp/pki/ca.pem")
echo "  min_post, stand-in CA:       $(min_field vmrss_kib "$min_ca") $(min_field rss_anon_kib "$min_ca") $(min_field pss_kib "$min_ca")"
min_bundle=$("$min_post" "https://127.0.0.1:$port/internal/services/usage" "$tmp/bundle.pem")
m_rss=$(min_field vmrss_kib "$min_bundle")
m_anon=$(min_field rss_anon_kib "$min_bundle")
m_pss=$(min_field pss_kib "$min_bundle")
echo "  min_post, system bundle:     $m_rss $m_anon $m_pss"
# The agent with the system roots stays for the idle measurement.
memory_after_first_beats "https://127.0.0.1:$port" "${https_system[@]}"
echo "  agent, https, system roots: $rss $anon $pss"

# (b) CPU while idle, both loops running.
echo "idle CPU over $idle s (both loops, https, system roots)"
beats0=$(beats)
ticks0=$(cpu_ticks "$agent")
ns0=$(run_ns "$agent")
sleep "$idle"
ticks1=$(cpu_ticks "$agent")
ns1=$(run_ns "$agent")
cycles=$((($(beats) - beats0) / 2))
read -r late_rss late_anon late_pss <<<"$(memory "$agent")"
stop_agent
tick_ms=$(awk -v t=$((ticks1 - ticks0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { print t * 1000 / hz }')
cpu_ms_min=$(awk -v ns=$((ns1 - ns0)) -v s="$idle" 'BEGIN { printf "%.2f", ns / 1e6 * 60 / s }')
tick_ms_min=$(awk -v ms="$tick_ms" -v s="$idle" 'BEGIN { printf "%.1f", ms * 60 / s }')
echo "  cycles of each loop: $cycles; run time $(((ns1 - ns0) / 1000)) us; utime+stime $tick_ms ms"
echo "  memory after it (KiB: VmRSS RssAnon Pss): $late_rss $late_anon $late_pss"

# (c) Spawn to the stand-in's receipt of the first usage update, process loop only.
# The medians are left in $result (no subshell, so that no agent outlives it).
# Milliseconds from $1 (an $EPOCHREALTIME) to the first recorded POST.
post_received_ms() {
  control GET /_standin/requests | python3 -c '
import json, sys
beats = [r for r in json.load(sys.stdin) if r["method"] == "POST"]
print("%.1f" % ((beats[0]["time"] - float(sys.argv[1])) * 1000))' "$1"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

first_beat_ms() {
  local url=$1
  shift
  local samples=() t0 i before
  for ((i = 0; i < runs; i++)); do
    control POST /_standin/reset >/dev/null
    before=$(beats)
    t0=$EPOCHREALTIME
    start_agent "$url" THRUM_PROCESS_CONDITION="$token" "$@"
    wait_beats $((before + 1)) 30
    stop_agent
    samples+=("$(post_received_ms "$t0")")
  done
  echo "    samples: ${samples[*]}"
  result=$(median "${samples[@]}")
}

# The same for min_post: spawn to the receipt of its one POST.
min_post_ms() {
  local samples=() t0 i
  for ((i = 0; i < runs; i++)); do
    control POST /_standin/reset >/dev/null
    t0=$EPOCHREALTIME
    "$min_post" "https://127.0.0.1:$port/internal/services/usage" "$1" >/dev/null
    samples+=("$(post_received_ms "$t0")")
  done
  echo "    samples: ${samples[*]}"
  result=$(median "${samples[@]}")
}

echo "first heartbeat after spawn, ms ($runs runs each; median)"
first_beat_ms "https://127.0.0.1:$port" "${https_system[@]}"
startup_https=$result
echo "  agent, https, system roots:     $startup_https"
first_beat_ms "https://127.0.0.1:$port" "${https_ca[@]}"
startup_ca=$result
echo "  agent, https, stand-in CA:      $startup_ca"
first_beat_ms "http://127.0.0.1:$port"
startup_http=$result
echo "  agent, http:                    $startup_http"
min_post_ms "$tmp/bundle.pem"
startup_min=$result
echo "  min_post, https, system bundle: $startup_min"

pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", (a - b) * 100 / b }'; }
echo "agent_bench: rss_kib=$rss ($(pct "$rss" "$m_rss") vs min_post $m_rss)" \
  "pss_kib=$pss ($(pct "$pss" "$m_pss") vs min_post $m_pss)" \
  "rss_anon_kib=$anon (min_post $m_anon) http_rss_kib=$http_rss" \
  "cpu_ms_per_idle_min=$cpu_ms_min (ticks: $tick_ms_min; $cycles cycles)" \
  "first_beat_ms_median=$startup_https (stand-in CA only $startup_ca, http $startup_http;" \
  "min_post $startup_min)"
