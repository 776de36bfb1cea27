#!/usr/bin/env bash
# Compares the CPU cost per process of thrum's process scan (scan_bench) with a
# minimal C loop (min_scan) and with `pgrep -f`, on the live process table: at
# the machine's own process count, then with 1,000 and with 5,000 extra idle
# processes that this script starts and stops itself.
#
# Usage: bench/watchers/compare_scan.sh [build-dir] [rounds]
#   build-dir  a Release build with -DTHRUM_BENCH=ON (default: build-watchers-release)
#   rounds     scans per measurement (default: 200)
#
# scan_bench and min_scan time their scans inside the process; pgrep is timed
# as whole runs, so its figure includes starting the program.
set -euo pipefail

build=${1:-build-watchers-release}
rounds=${2:-200}
exp='nginx: master|postgres'
scan=$build/bench/watchers/scan_bench
minimal=$build/bench/watchers/min_scan
pgrep_runs=$(( rounds / 4 > 20 ? rounds / 4 : 20 ))

for tool in "$scan" "$minimal"; do
  [[ -x $tool ]] || { echo "compare_scan: $tool not built (ninja -C $build scan_bench min_scan)" >&2; exit 1; }
done
command -v pgrep >/dev/null || { echo "compare_scan: pgrep not found" >&2; exit 1; }

extra=()
stop_extra() {
  if ((${#extra[@]} > 0)); then
    kill "${extra[@]}" 2>/dev/null || true
    wait "${extra[@]}" 2>/dev/null || true
  fi
  extra=()
}
trap stop_extra EXIT

# Starts idle processes until there are $1 extra ones.
grow_to() {
  while ((${#extra[@]} < $1)); do
    sleep 3600 &
    extra+=("$!")
  done
}

# Prints the value of key $1 from the last line of a bench's output in $2.
field() { tail -n 1 <<<"$2" | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# CPU seconds (user + system) of $pgrep_runs runs of pgrep -f.
pgrep_cpu_seconds() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time (for ((i = 0; i < pgrep_runs; i++)); do pgrep -f "$exp" >/dev/null || true; done); } 2>&1 )
  awk '{ print $1 + $2 }' <<<"$t"
}

printf '%-7s %6s %12s %12s %12s %14s\n' extra procs thrum_us min_us pgrep_us thrum/minimal
for level in 0 1000 5000; do
  grow_to "$level"
  out_scan=$("$scan" "$rounds" "$exp")
  out_min=$("$minimal" "$rounds")
  procs=$(field procs "$out_scan")
  thrum_us=$(field us_per_proc_med "$out_scan")
  min_us=$(field us_per_proc_med "$out_min")
  pgrep_us=$(awk -v s="$(pgrep_cpu_seconds)" -v n="$pgrep_runs" -v p="$procs" \
    'BEGIN { printf "%.3f", s * 1e6 / (n * p) }')
  ratio=$(awk -v a="$thrum_us" -v b="$min_us" 'BEGIN { printf "%.3f", a / b }')
  printf '%-7s %6s %12s %12s %12s %14s\n' "+$level" "$procs" "$thrum_us" "$min_us" "$pgrep_us" "$ratio"
done
