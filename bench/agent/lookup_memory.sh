#!/usr/bin/env bash
# The memory a lookup costs `thrum start`: the agent is run against the local API
# stand-in (plain http, a process condition matching a decoy this script starts)
# twice, once with a lookup answer of one definition and once with a huge but
# legal one (about 30 MiB of definitions, under the 32 MiB body bound), and after
# its first heartbeat VmHWM (the peak), VmRSS and RssAnon (what it keeps: the
# heap the lookup took counts in RssAnon, its private memory) are read from
# /proc/PID/status. Only the first definition is ever used, so the huge answer
# should leave the agent close to the small one's figures once the lookup is over.
#
# Usage: bench/agent/lookup_memory.sh [build-dir] [definitions]
#   build-dir    a build with thrum (default: build-bench); made as a Release
#                build with Ninja if missing, and thrum built in it
#   definitions  the number of definitions in the huge answer (default: 87381,
#                about 29.9 MiB)
#
# The last line is the summary.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
count=${2:-87381}

die() {
  echo "lookup_memory: $*" >&2
  exit 1
}

# shellcheck source=bench/agent/common.sh
source bench/agent/common.sh
bench_build "$build" thrum
thrum=$(realpath "$build/thrum")


# The answers: one definition, and $count definitions that look like real ones,
# each with its own id and name, 358 bytes each (the 87,381 of the default come
# to 29.9 MiB, as in the field report that this measures).
/usr/bin/python3 - "$tmp" "$count" <<'EOF'
import json, sys
tmp, count = sys.argv[1], int(sys.argv[2])
def definition(i, size=358):
    d = {
        "id": i + 1, "name": "service-%06d" % i, "kind": "instance", "idle_time_mins": 15,
        "host_name": "bench", "custom_domains": [],
        "match_all_subdomains": False, "disabled": False, "created_by": "",
        "routing": {"instance": None, "lb": None, "ports": None},
        "health_check": None, "created_at": "2024-01-01T00:00:00Z",
        "updated_at": "2024-01-01T00:00:00Z", "account_identifier": "bench",
    }
    d["created_by"] = "b" * (size - len(json.dumps(d, separators=(",", ":"))))
    return json.dumps(d, separators=(",", ":"))
with open(tmp + "/small.json", "w") as f:
    f.write("[" + definition(0) + "]")
with open(tmp + "/huge.json", "w") as f:
    f.write("[" + ",".join(definition(i) for i in range(count)) + "]")
EOF
huge_bytes=$(stat -c %s "$tmp/huge.json")

token=lookupmem$RANDOM$RANDOM
(exec -a "$token" sleep 3600) &
pids+=("$!")

# Starts the stand-in serving answer file $1, runs the agent to its first
# heartbeat, and prints "<VmHWM KiB> <VmRSS KiB> <RssAnon KiB> <seconds to the
# heartbeat>".
measure() {
  local i start end hwm rss anon
  start_standin --services "$1"
  beats() {
    curl -sS "http://127.0.0.1:$port/_standin/requests" | { grep -o '"method": *"POST"' || true; } | wc -l
  }
  start=$(date +%s.%N)
  (cd "$tmp/run" && exec env -i HOME="$tmp/run" PATH=/usr/bin:/bin \
    THRUM_APIURL="http://127.0.0.1:$port" THRUM_RULEHOSTNAME=bench THRUM_ACCOUNTID=bench \
    THRUM_PROCESS_CONDITION="$token" "$thrum" start) >/dev/null 2>"$tmp/agent.log" &
  agent=$!
  for ((i = 0; i < 3000 && $(beats) < 1; i++)); do
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.02
  done
  (($(beats) >= 1)) || die "no heartbeat; $(tail -n 3 "$tmp/agent.log")"
  end=$(date +%s.%N)
  sleep 0.5
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$agent/status")
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$agent/status")
  anon=$(awk '/^RssAnon:/ { print $2 }' "/proc/$agent/status")
  kill "$agent" "$standin"
  wait "$agent" "$standin" 2>/dev/null || true
  agent=""
  echo "$hwm $rss $anon $(echo "$end - $start" | bc)"
}

read -r small_hwm small_rss small_anon small_time < <(measure "$tmp/small.json")
read -r huge_hwm huge_rss huge_anon huge_time < <(measure "$tmp/huge.json")

printf '%-32s %10s %10s %12s %8s\n' "answer" "VmHWM KiB" "VmRSS KiB" "RssAnon KiB" "beat s"
printf '%-32s %10d %10d %12d %8.2f\n' "1 definition" "$small_hwm" "$small_rss" "$small_anon" \
  "$small_time"
printf '%-32s %10d %10d %12d %8.2f\n' "$count definitions ($((huge_bytes >> 10)) KiB)" \
  "$huge_hwm" "$huge_rss" "$huge_anon" "$huge_time"
echo "summary: huge answer $((huge_bytes >> 10)) KiB: peak $((huge_hwm >> 10)) MiB" \
  "($(echo "scale=2; $huge_hwm * 1024 / $huge_bytes" | bc)x the answer)," \
  "after the lookup $((huge_rss >> 10)) MiB vs $((small_rss >> 10)) MiB for a small answer" \
  "(VmRSS $(printf %+d $((huge_rss - small_rss))) KiB, RssAnon $(printf %+d $((huge_anon - small_anon))) KiB)"
