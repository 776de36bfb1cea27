#!/usr/bin/env bash
# Builds the agent's image offline and runs it with podman against the local API
# stand-in, as a container of the host's network:
#   - the image holds the agent, the system's trusted roots (in their hashed
#     directory for a dynamic agent, as the bundle alone for the static one of
#     scripts/package), and no shell;
#   - every container runs without capabilities or new privileges, on a
#     read-only root without writable tmpfs mounts, and the image has no /tmp;
#   - in the host's PID namespace (--pid=host), heartbeats arrive over TLS
#     (roots looked up where the image keeps them) for a process that only the
#     host's process table holds;
#   - `podman stop` ends the agent within 2 s with status 0, in the host's PID
#     namespace and as PID 1 of its own;
#   - in a PID namespace of its own with the host's /proc mounted as HOST_PROC
#     (the usual mistake), the agent warns that it cannot see those processes.
#
#   packaging/container/container-test.sh [BINARY]     # default build/thrum
#
# podman keeps everything (storage, state, configuration) in a temporary folder
# and uses runc. Needs root, podman and runc; exits 77 (skipped) with one line
# saying why where podman cannot run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=testing/standin.sh
source "$repo/testing/standin.sh"
binary=$(realpath "${1:-$repo/build/thrum}")
[ -x "$binary" ] || { echo "container-test: not executable: $binary" >&2; exit 2; }

skip() {
  echo "container-test: skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v podman >/dev/null || skip "podman is not installed"
command -v runc >/dev/null || skip "runc is not installed"

scratch=$(mktemp -d)
chmod 0755 "$scratch"
pids=()
containers=()
cleanup() {
  local c pid
  for c in "${containers[@]}"; do podman rm --force --time 0 "$c" >/dev/null 2>&1 || true; done
  [ -z "$built" ] || podman rmi --force "$image" >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
image=localhost/thrum-container-test:$$
built=
trap cleanup EXIT

fail() {
  echo "container-test: FAIL: $*" >&2
  for f in "$scratch"/*.log "$scratch"/standin.*; do
    [ -s "$f" ] && { echo "--- ${f##*/}" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
# A private podman: runc (crun cannot run where cgroups are hybrid), cgroupfs,
# no state outside the scratch folder, and resource limits that need no
# CAP_SYS_RESOURCE (podman would raise both for root, which a sandboxed machine
# may refuse): the open-files limit this shell has, and a process limit.
cat >"$scratch/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=$(ulimit -Sn):$(ulimit -Hn)", "nproc=4096:4096"]

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$scratch/events.txt"
tmp_dir = "$scratch/libpod"
volume_path = "$scratch/volumes"
CONF
cat >"$scratch/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$scratch/storage"
runroot = "$scratch/run"
CONF
export CONTAINERS_CONF=$scratch/containers.conf CONTAINERS_STORAGE_CONF=$scratch/storage.conf
podman info >"$scratch/info.txt" 2>&1 || skip "podman does not work here: $(tail -n 1 "$scratch/info.txt")"

echo "== build the image (offline, FROM scratch)"
start=$(date +%s%3N)
built=yes
"$here/build-image.sh" "$binary" "$image" 2>"$scratch/build.log" || fail "the image build failed"
echo "built in $(($(date +%s%3N) - start)) ms"
podman image inspect --format '{{.Config.User}} {{.Config.Entrypoint}} {{.Config.Env}}' "$image"
podman create --name thrum-ct-files-$$ "$image" >/dev/null
containers+=("thrum-ct-files-$$")
podman export thrum-ct-files-$$ | tar -t >"$scratch/files.txt"
grep -qx 'usr/bin/thrum' "$scratch/files.txt" || fail "no usr/bin/thrum in the image"
if readelf -l "$binary" | grep -q INTERP; then
  grep -Eqx 'etc/ssl/certs/[0-9a-f]{8}\.0' "$scratch/files.txt" || fail "no hashed roots in the image"
else
  # The static agent: its CA bundle and no shared library beside it.
  grep -qx 'etc/ssl/certs/ca-certificates.crt' "$scratch/files.txt" || fail "no CA bundle in the image"
  if grep -Eq '\.so(\.[0-9]+)*$' "$scratch/files.txt"; then fail "the static agent's image holds a library"; fi
fi
if grep -Eqx '(usr/)?s?bin/(sh|bash|busybox)' "$scratch/files.txt"; then fail "the image has a shell"; fi
if grep -Eqx 'tmp/?' "$scratch/files.txt"; then fail "the image has a /tmp"; fi
echo "$(wc -l <"$scratch/files.txt") files, $(grep -c '^etc/ssl/certs/' "$scratch/files.txt") of them trusted roots"

# A host process that only the host's PID namespace holds.
marker=thrum-ctr-probe-$$-$RANDOM
(exec -a "$marker" sleep 1000) &
pids+=("$!")

# Over TLS: the stand-in's CA, in a hashed directory mounted over the image's
# /etc/ssl/certs, shows that the agent looks roots up where the image has them.
python3 -u "$repo/testing/standin.py" --print-beats --tls-dir "$scratch/pki" </dev/null \
  >"$scratch/standin.out" 2>"$scratch/standin.err" &
pids+=("$!")
port=$(standin_port "$scratch/standin.out") || fail "the stand-in printed no port"
chmod -R a+rX "$scratch/pki"

# run NAME [PODMAN RUN OPTIONS...]: starts the image in the host's network.
run() {
  local name=$1
  shift
  containers+=("$name")
  podman run --detach --name "$name" --network=host --cap-drop=all \
    --security-opt=no-new-privileges --read-only --read-only-tmpfs=false "$@" \
    --volume "$scratch/pki/certs:/etc/ssl/certs:ro" \
    --env THRUM_APIURL="https://127.0.0.1:$port" --env THRUM_RULEHOSTNAME=ctr.example.com \
    --env THRUM_ACCOUNTID=acc-ctr --env THRUM_PROCESS_CONDITION="^sleep $marker 1000\$" \
    "$image" >/dev/null || fail "podman run $name failed"
}
# await NAME PATTERN SECONDS: waits for the container's log to hold PATTERN.
await() {
  local deadline=$((SECONDS + $3))
  while [ "$SECONDS" -lt "$deadline" ]; do
    podman logs "$1" >"$scratch/$1.log" 2>&1 || true
    grep -Eq "$2" "$scratch/$1.log" && return 0
    [ "$(podman inspect --format '{{.State.Running}}' "$1")" = true ] || return 1
    sleep 0.2
  done
  return 1
}
# stop NAME: `podman stop`, which must end the agent within 2 s with status 0.
stop() {
  local start elapsed code
  start=$(date +%s%3N)
  podman stop --time 10 "$1" >/dev/null
  elapsed=$(($(date +%s%3N) - start))
  code=$(podman inspect --format '{{.State.ExitCode}}' "$1")
  echo "podman stop: $elapsed ms, exit status $code"
  if [ "$elapsed" -gt 2000 ] || [ "$code" != 0 ]; then
    fail "podman stop $1 took $elapsed ms with exit status $code (want at most 2000 ms and 0)"
  fi
}

echo "== heartbeats from the container in the host's PID namespace"
run thrum-ct-host-$$ --pid=host
await thrum-ct-host-$$ 'msg="Found a process match"' 60 || fail "no process match in the agent's log"
grep -F "Cmd=\"sleep $marker 1000\"" "$scratch/thrum-ct-host-$$.log" >/dev/null ||
  fail "the match is not the host's process"
for _ in $(seq 100); do
  grep -q '^BEAT .* host="ctr.example.com" account="acc-ctr"' "$scratch/standin.out" && break
  sleep 0.2
done
grep -q '^BEAT .* host="ctr.example.com" account="acc-ctr"' "$scratch/standin.out" ||
  fail "no heartbeat reached the stand-in"
echo "ok: $(grep -c '^BEAT ' "$scratch/standin.out") heartbeat(s)"
stop thrum-ct-host-$$

echo "== in a PID namespace of its own, the host's /proc as HOST_PROC: the warning, and stop as PID 1"
run thrum-ct-own-$$ --volume /proc:/host/proc:ro --env HOST_PROC=/host/proc
await thrum-ct-own-$$ 'level=warn.*another PID namespace.*--pid=host' 20 ||
  fail "no warning about the PID namespace in the agent's log"
grep -E 'level=warn' "$scratch/thrum-ct-own-$$.log" | head -n 1
stop thrum-ct-own-$$

echo "container-test: OK"
