#!/usr/bin/env bash
# Sets the static build of the agent beside the dynamic one, in one run on one
# machine, and prints one table:
#
#   - the sizes of thrum and thrum-check, stripped as the packages ship them,
#     and for the dynamic build the shared libraries the agent loads besides;
#   - footprint.sh's figures for each stripped agent (memory charge with its
#     file part, RssAnon, Pss), each alone in its memory cgroup from a cold
#     cache;
#   - start-up to the first line the agent writes (median of warm runs);
#   - agent_bench.sh's idle CPU per minute with both loops beating every
#     cycle (the cost of the heartbeats) and the time to the first heartbeat;
#   - scan_bench's CPU per process of a scan of the live process table.
#
# Usage: bench/agent/side_by_side.sh [dynamic-build] [static-build] [idle-seconds]
#   dynamic-build  a Release build with -DTHRUM_BENCH=ON (default: build-bench)
#   static-build   a Release build with -DTHRUM_STATIC=ON -DTHRUM_BENCH=ON
#                  (default: build-static-bench), configured here with the
#                  prefix of scripts/static-deps if missing
#   idle-seconds   agent_bench.sh's idle measurement (default: 120)
# Needs root (footprint.sh's cgroups). Each build's targets are built first.
set -euo pipefail
cd "$(dirname "$0")/../.."

dynamic=${1:-build-bench}
static=${2:-build-static-bench}
idle=${3:-120}
die() {
  echo "side_by_side: $*" >&2
  exit 1
}
((EUID == 0)) || die "needs root, for footprint.sh's cgroups"

if [[ ! -f $dynamic/build.ninja ]]; then
  cmake -S . -B "$dynamic" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTHRUM_BENCH=ON >/dev/null
fi
ninja -C "$dynamic" -j2 thrum thrum-check min_post scan_bench >/dev/null
if [[ ! -f $static/build.ninja ]]; then
  cmake -S . -B "$static" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTHRUM_STATIC=ON \
    -DTHRUM_STATIC_PREFIX="$(scripts/static-deps)" -DTHRUM_TESTS=OFF -DTHRUM_BENCH=ON >/dev/null
fi
ninja -C "$static" -j2 thrum thrum-check scan_bench >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
kib() { echo $((($(stat -c %s "$1") + 1023) / 1024)); }
stripped_kib() {
  strip -o "$tmp/stripped" "$1"
  kib "$tmp/stripped"
}
# The shared libraries the dynamic agent loads, summed (the loader included).
libraries_kib() {
  ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' | sort -u |
    xargs -r stat -L -c %s | awk '{ s += $1 } END { printf "%d %d\n", NR, (s + 1023) / 1024 }'
}

# Milliseconds from spawning `thrum start` to the first byte it writes to either
# stream; the median of $2 runs of the binary $1. The API is the closed port 1:
# the first line comes before the lookup.
first_line_ms() {
  python3 - "$1" "$2" <<'EOF'
import os, select, statistics, subprocess, sys, time
binary, runs = sys.argv[1], int(sys.argv[2])
env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "THRUM_APIURL": "http://127.0.0.1:1",
       "THRUM_RULEHOSTNAME": "bench", "THRUM_ACCOUNTID": "bench",
       "THRUM_PROCESS_CONDITION": "side-by-side"}
samples = []
for _ in range(runs):
    t0 = time.monotonic()
    p = subprocess.Popen([binary, "start"], env=env, cwd="/", stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    ready, _, _ = select.select([p.stdout, p.stderr], [], [], 30)
    if not ready:
        sys.exit("side_by_side: no line within 30 s from " + binary)
    samples.append((time.monotonic() - t0) * 1000)
    p.kill()
    p.communicate()
print("%.2f" % statistics.median(samples))
EOF
}

# The summary line's figures.
footprint() {
  BENCH_AGENT=$1 bench/agent/footprint.sh "$dynamic" >"$tmp/footprint.out" ||
    die "footprint.sh failed: $(tail -n 3 "$tmp/footprint.out")"
  # "thrum VmRSS RssAnon Pss charge anon file still-cached"
  awk '$1 == "thrum" && NF == 8 { print $3, $4, $5, $7 }' "$tmp/footprint.out"
}
heartbeats() {
  BENCH_AGENT=$1 bench/agent/agent_bench.sh "$dynamic" "$idle" 5 >"$tmp/agent_bench.out" ||
    die "agent_bench.sh failed: $(tail -n 3 "$tmp/agent_bench.out")"
  sed -n 's/.*cpu_ms_per_idle_min=\([0-9.]*\).*first_beat_ms_median=\([0-9.]*\).*/\1 \2/p' \
    "$tmp/agent_bench.out"
}
# scan_bench's CPU microseconds per process, the median of its rounds.
scan_us() {
  "$1" 2>&1 | sed -n 's/.*us_per_proc_med=\([0-9.]*\).*/\1/p'
}

declare -A row
for kind in dynamic static; do
  build=$(realpath "${!kind}")
  row[$kind, thrum]=$(stripped_kib "$build/thrum")
  row[$kind, check]=$(stripped_kib "$build/thrum-check")
  row[$kind, libs]="-"
  [[ $kind == static ]] || row[$kind, libs]=$(libraries_kib "$build/thrum")
  # The agent as the packages ship it, stripped; beside the build, on its disk,
  # so that footprint.sh can drop its pages from the cache.
  agent=$build/thrum-side-by-side
  strip -o "$agent" "$build/thrum"
  read -r anon pss charge file <<<"$(footprint "$agent")"
  row[$kind, memory]="$charge $file $anon $pss"
  row[$kind, first_line]=$(first_line_ms "$agent" 15)
  row[$kind, beats]=$(heartbeats "$agent")
  rm -f "$agent"
  row[$kind, scan]=$(scan_us "$build/bench/watchers/scan_bench")
done

line() { printf '%-44s %-26s %-26s\n' "$@"; }
line "" "dynamic ($dynamic)" "static ($static)"
line "thrum, stripped (KiB)" "${row[dynamic, thrum]}" "${row[static, thrum]}"
line "thrum-check, stripped (KiB)" "${row[dynamic, check]}" "${row[static, check]}"
line "shared libraries loaded (count, KiB)" "${row[dynamic, libs]}" "${row[static, libs]}"
line "charge, file part, RssAnon, Pss (KiB)" "${row[dynamic, memory]}" "${row[static, memory]}"
line "spawn to first line (ms, median of 15)" "${row[dynamic, first_line]}" "${row[static, first_line]}"
line "CPU per idle minute (ms), first beat (ms)" "${row[dynamic, beats]}" "${row[static, beats]}"
line "scan CPU per process (us, median)" "${row[dynamic, scan]}" "${row[static, scan]}"
