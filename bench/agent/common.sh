# shellcheck shell=bash
# Shared by the agent benchmarks (sourced from the repository's root, after the
# script has defined die): the build, a scratch directory whose processes are
# stopped on exit, and the local API stand-in.

# shellcheck source=testing/standin.sh
source testing/standin.sh

# Builds the targets $2... in build directory $1, made as a Release build with the
# benchmarks if missing.
bench_build() {
  local build=$1
  shift
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTHRUM_BENCH=ON >/dev/null
  fi
  ninja -C "$build" -j2 "$@" >/dev/null
}

# The scratch directory, with run/ as the agent's working and home directory. On
# exit the processes in pids and the agent running now, if any, are stopped and
# the directory is removed.
tmp=$(mktemp -d)
pids=()
agent=""
bench_cleanup() {
  local p
  for p in $agent "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in $agent "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap bench_cleanup EXIT
mkdir -p "$tmp/run"

# Starts the stand-in with the arguments given, its output in $tmp/standin-*;
# sets standin (its pid) and port.
start_standin() {
  local out
  out=$tmp/standin-$RANDOM
  /usr/bin/python3 testing/standin.py "$@" >"$out" 2>"$out.err" &
  # shellcheck disable=SC2034  # read by the caller
  standin=$!
  port=$(standin_port "$out") || die "the stand-in did not start: $(cat "$out.err")"
}
