#!/usr/bin/env bash
# The memory that heartbeat answers over the 32 MiB body bound leave behind in
# `thrum start`: the agent runs against the local API stand-in (plain http) with
# a process condition matching a few decoys this script starts, so that each
# 30-second cycle sends one heartbeat per decoy. After the first cycle (small
# answers) VmRSS and RssAnon are read from /proc/PID/status; then each later
# cycle's heartbeats are answered with bodies over the bound (plain, then a gzip
# bomb that decodes past it, in turn), and the figures are read again after it.
# A buffer that goes back to the system leaves the figures where they were.
#
# Usage: bench/agent/answer_memory.sh [build-dir] [rounds] [decoys]
#   build-dir  a build with thrum (default: build-bench); made as a Release build
#              with Ninja if missing, and thrum built in it
#   rounds     cycles with answers over the bound (default: 3)
#   decoys     heartbeats per cycle (default: 3)
#
# Takes about 30 s per round. The last line is the summary.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
rounds=${2:-3}
decoys=${3:-3}

die() {
  echo "answer_memory: $*" >&2
  exit 1
}

# shellcheck source=bench/agent/common.sh
source bench/agent/common.sh
bench_build "$build" thrum
thrum=$(realpath "$build/thrum")

token=answermem$RANDOM$RANDOM
for ((i = 0; i < decoys; i++)); do
  (exec -a "$token" sleep 3600) &
  pids+=("$!")
done

start_standin
pids+=("$standin")
api="http://127.0.0.1:$port"
beats() {
  curl -sS "$api/_standin/requests" | { grep -o '"method": *"POST"' || true; } | wc -l
}
# Waits until $1 heartbeats were sent (a cycle is 30 s), then a moment more for
# the last call to end.
wait_beats() {
  local i
  for ((i = 0; i < 900 && $(beats) < $1; i++)); do
    kill -0 "$agent" 2>/dev/null || die "the agent ended: $(tail -n 3 "$tmp/agent.log")"
    sleep 0.1
  done
  (($(beats) >= $1)) || die "only $(beats) of $1 heartbeats; $(tail -n 3 "$tmp/agent.log")"
  sleep 1
}
figures() {
  awk '/^VmRSS:/ { rss = $2 } /^RssAnon:/ { anon = $2 } END { print rss, anon }' \
    "/proc/$agent/status"
}

(cd "$tmp/run" && exec env -i HOME="$tmp/run" PATH=/usr/bin:/bin \
  THRUM_APIURL="$api" THRUM_RULEHOSTNAME=bench THRUM_ACCOUNTID=bench \
  THRUM_PROCESS_CONDITION="$token" "$thrum" start) >/dev/null 2>"$tmp/agent.log" &
agent=$!
wait_beats "$decoys"
read -r rss0 anon0 < <(figures)
printf '%-28s %10s %12s\n' "after" "VmRSS KiB" "RssAnon KiB"
printf '%-28s %10d %12d\n' "small answers" "$rss0" "$anon0"

worst=0
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2 == 1)); then
    kind="40 MiB answers"
    rule='{"path": "/internal/services/usage", "size": 41943040, "times": '$decoys'}'
  else
    kind="gzip bombs (40 MiB decoded)"
    rule='{"path": "/internal/services/usage", "size": 41943040, "gzip": true, "times": '$decoys'}'
  fi
  curl -sS -X POST --data "$rule" "$api/_standin/rules" >/dev/null
  wait_beats $(((r + 1) * decoys))
  # Each answer over the bound ends its call with an error line: wait for them
  # all, so that no transfer is still under way when the figures are read.
  for ((i = 0; i < 600; i++)); do
    (($(grep -c "response body larger than" "$tmp/agent.log" || true) >= r * decoys)) && break
    sleep 0.1
  done
  sleep 0.5
  read -r rss anon < <(figures)
  printf '%-28s %10d %12d\n' "round $r: $kind" "$rss" "$anon"
  ((rss - rss0 > worst)) && worst=$((rss - rss0))
done
(($(grep -c "response body larger than" "$tmp/agent.log" || true) >= rounds * decoys)) ||
  die "not every answer hit the bound: $(tail -n 3 "$tmp/agent.log")"
echo "summary: $rounds rounds of $decoys answers over the bound: VmRSS at most" \
  "$(printf %+d "$worst") KiB above the $rss0 KiB after small answers"
