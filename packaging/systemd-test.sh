#!/usr/bin/env bash
# Boots a minimal Debian 12 with systemd in a container, installs the Debian
# package there and checks the service as an operator meets it: heartbeats as
# the thrum user, restarts that never give up while the API is down, reload in
# place, a prompt and clean stop, error priorities in the journal and the
# hidepid warning. The API is the local stand-in (testing/standin.py) on this
# machine's loopback, which the container shares.
#
#   packaging/systemd-test.sh PACKAGE.deb
#
# The root file system is made once with mmdebstrap from this machine's
# configured Debian mirror (its apt sources) and kept as a tarball under
# ${XDG_CACHE_HOME:-$HOME/.cache}/thrum/; each run boots a fresh copy of it.
# Needs root, mmdebstrap, systemd-nspawn (package systemd-container) and
# nsenter. Exits 77 with one line saying why when the machine cannot build or
# boot the container; every other failure exits 1 naming the case.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=testing/standin.sh
source "$here/../testing/standin.sh"
deb=$(realpath "${1:?usage: systemd-test.sh PACKAGE.deb}")
[ -f "$deb" ] || { echo "systemd-test: no such package: $deb" >&2; exit 2; }

skip() {
  echo "systemd-test: skipped: $*"
  exit 77
}
fail() {
  echo "systemd-test: FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in mmdebstrap systemd-nspawn nsenter python3 curl; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (see scripts/install-deps)"
done

# The root: minbase with systemd and the package's own dependencies, so the
# package installs without a network. Its name changes with the package list
# and the mirror, so a changed list builds a new one.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/thrum
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || skip "no apt sources configured on this machine"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/[[:space:]]//g' |
  grep . | sort -u | paste -sd, -)
include="systemd,systemd-sysv,dbus,ca-certificates,procps,$depends"
key=$( (echo "$include"; cat "${sources[@]}") | sha256sum | cut -c1-16)
tarball=$cache/debian12-systemd-$key.tar
if [ ! -s "$tarball" ]; then
  step "building the Debian 12 root (kept as $tarball)"
  mkdir -p "$cache"
  started=$(now_ms)
  if ! mmdebstrap --quiet --format=tar --variant=minbase --include="$include" bookworm "$tarball.part" \
    "${sources[@]}" >"$cache/mmdebstrap.log" 2>&1; then
    rm -f "$tarball.part"
    skip "mmdebstrap cannot build the root here (see $cache/mmdebstrap.log): $(tail -n 1 "$cache/mmdebstrap.log")"
  fi
  mv "$tarball.part" "$tarball"
  echo "root built in $((($(now_ms) - started) / 1000)) s"
fi

scratch=$(mktemp -d /var/tmp/thrum-systemd-test.XXXXXX)
root=$scratch/root
nspawn_pid=
leader=
standin_pid=
cleanup() {
  if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
    kill -RTMIN+4 "$leader" 2>/dev/null || true # systemd: power off
    for _ in $(seq 100); do kill -0 "$leader" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$leader" 2>/dev/null || true
  fi
  if [ -n "$nspawn_pid" ]; then
    for _ in $(seq 50); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step "booting it"
started=$(now_ms)
mkdir "$root"
tar -xf "$tarball" -C "$root"
cp "$deb" "$root/root/thrum.deb"
machine=thrum-test-$$
# No registration with a machine manager and no scope of our own: this machine
# may not run systemd itself. No private network: the stand-in is on loopback.
systemd-nspawn --quiet --register=no --keep-unit --console=read-only -M "$machine" \
  -D "$root" -b >"$scratch/boot.log" 2>&1 &
nspawn_pid=$!

# The container's systemd is the descendant of systemd-nspawn that is PID 1 in
# its own namespace.
find_leader() {
  local queue=("$nspawn_pid") p c
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    if [ "$p" != "$nspawn_pid" ] && grep -Eq $'^NSpid:.*\t1$' "/proc/$p/status" 2>/dev/null; then
      echo "$p"
      return 0
    fi
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do queue+=("$c"); done
  done
  return 1
}
for _ in $(seq 300); do
  leader=$(find_leader) && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$leader" ] || skip "systemd-nspawn cannot boot a container here: $(tail -n 1 "$scratch/boot.log")"

# A command in the container, with its environment only.
in_ct() {
  nsenter --target "$leader" --mount --uts --ipc --pid --root --wd -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}
state=
for _ in $(seq 600); do
  state=$(in_ct systemctl is-system-running 2>/dev/null) || true
  case "$state" in running | degraded) break ;; esac
  sleep 0.1
done
case "$state" in
  running | degraded) ;;
  *) skip "the container's systemd did not come up within 60 s (state \"$state\")" ;;
esac
echo "booted in $((($(now_ms) - started) / 1000)) s (systemd $(in_ct systemctl --version | head -n 1 | cut -d' ' -f2), $state)"

step "installing the package"
in_ct dpkg -i /root/thrum.deb >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; }

step "starting the stand-in"
python3 "$here/../testing/standin.py" >"$scratch/standin.out" 2>"$scratch/standin.err" &
standin_pid=$!
port=$(standin_port "$scratch/standin.out") ||
  fail "the stand-in did not start: $(cat "$scratch/standin.err")"
control() { curl -sf --max-time 10 -X "$1" "http://127.0.0.1:$port/_standin/$2" ${3:+-d "$3"}; }
# The number of requests the stand-in received to the path $1.
count() {
  control GET requests | python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin) if r["path"] == sys.argv[1]))' "$1"
}
lookups() { count /internal/services; }
beats() { count /internal/services/usage; }
# Waits up to $1 seconds for the command $2... to succeed.
wait_for() {
  local bound=$1
  shift
  local deadline=$(($(now_ms) + bound * 1000))
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
more_beats_than() { [ "$(beats)" -gt "$1" ]; }
main_pid() { in_ct systemctl show -p MainPID --value thrum; }
# grep reads to the end (no -q): journalctl must not die of a closed pipe, which
# pipefail would report as a failure.
journal_has() { in_ct journalctl -u thrum -o cat --no-pager "${@:2}" | grep -F -- "$1" >/dev/null; }
journal_count() { in_ct journalctl -u thrum -o cat --no-pager | grep -cF -- "$1" || true; }
# The agent matches the container's journal daemon, whose command string starts so.
configure() {
  cat >"$root/etc/vantrel/thrum.toml" <<EOF
apiURL = "http://127.0.0.1:$port"
ruleHostName = "web-1"
accountID = "acc-1"

[process]
condition = '$1'
EOF
  chmod 0644 "$root/etc/vantrel/thrum.toml"
}

step "case: heartbeats arrive, sent by the thrum user"
configure '^systemd-journald '
in_ct systemctl enable --now thrum >/dev/null 2>&1 || fail "systemctl enable --now thrum"
wait_for 30 more_beats_than 0 ||
  fail "no heartbeat within 30 s; journal: $(in_ct journalctl -u thrum -o cat --no-pager | tail -n 5)"
user=$(in_ct ps -o user= -p "$(main_pid)")
[ "$user" = thrum ] || fail "the agent runs as \"$user\", not thrum"

step "case: the API down at start for 15 s, restarts every second, heartbeats resume"
in_ct mkdir -p /etc/systemd/system/thrum.service.d
printf '[Service]\nRestartSec=1s\n' >"$root/etc/systemd/system/thrum.service.d/restart.conf"
in_ct systemctl daemon-reload
in_ct systemctl stop thrum
control POST reset >/dev/null
control POST rules '{"path": "/internal/services", "status": 503, "always": true,
  "envelope": {"success": false, "errors": ["Service unavailable"]}}' >/dev/null
in_ct systemctl start thrum
sleep 15
failed_lookups=$(lookups)
# The old unit gave up after 5 starts; systemd's own default after 5 in 10 s.
[ "$failed_lookups" -gt 5 ] || fail "only $failed_lookups lookups during the 15 s outage"
in_ct systemctl is-failed --quiet thrum && fail "the unit gave up: $(in_ct systemctl status thrum --no-pager | head -n 5)"
returned=$(date +%s.%N)
control POST reset >/dev/null
# One restart interval, the lookup and the first scan; the bound leaves room for
# a loaded machine, the time taken is printed from the stand-in's own record.
wait_for 10 more_beats_than 0 || fail "no heartbeat within 10 s after the API came back"
resumed=$(control GET requests | python3 -c '
import json, sys
beats = [r["time"] for r in json.load(sys.stdin) if r["path"] == "/internal/services/usage"]
print(round((min(beats) - float(sys.argv[1])) * 1000))' "$returned")
echo "heartbeats resumed $resumed ms after the API came back ($failed_lookups failed lookups)"
rm "$root/etc/systemd/system/thrum.service.d/restart.conf"
in_ct systemctl daemon-reload

# Reloads by $1 (a command) after a configuration change; the same main process
# must start the new process watch.
check_reload() {
  local how=$1 exp=$2 pid before
  pid=$(main_pid)
  before=$(journal_count 'Reloading: restarting in place')
  configure "$exp"
  in_ct $how >/dev/null 2>&1 || fail "$how"
  wait_for 15 journal_has "msg=\"Starting process watch\" exp=$exp" ||
    fail "$how: the new condition was not taken within 15 s"
  [ "$(journal_count 'Reloading: restarting in place')" -gt "$before" ] ||
    fail "$how: no reload line in the journal"
  [ "$(main_pid)" = "$pid" ] || fail "$how: the main pid changed from $pid to $(main_pid)"
  in_ct systemctl is-active --quiet thrum || fail "$how: the unit is not active"
}
step "case: systemctl reload re-reads the configuration in the same process"
check_reload "systemctl reload thrum" '^dbus-daemon'
step "case: systemctl kill -s HUP does the same"
check_reload "systemctl kill -s HUP thrum" '^systemd-logind'

step "case: systemctl stop ends it within 1 s with a clean status"
started=$(now_ms)
in_ct systemctl stop thrum
took=$(($(now_ms) - started))
[ "$took" -lt 1000 ] || fail "systemctl stop took $took ms"
result=$(in_ct systemctl show -p Result --value thrum)
status=$(in_ct systemctl show -p ExecMainStatus --value thrum)
[ "$result" = success ] && [ "$status" = 0 ] || fail "stopped with result $result, status $status"
echo "stopped in $took ms"

step "case: journalctl -p err shows a refused heartbeat"
control POST rules '{"path": "/internal/services/usage", "status": 500, "always": true,
  "envelope": {"success": false, "errors": ["Unknown service"]}}' >/dev/null
refused='msg="Failed to update service usage. Error processing request. [Unknown service]"'
in_ct systemctl start thrum
wait_for 30 journal_has "$refused" -p err ||
  fail "no refused heartbeat at priority err within 30 s; journal: $(in_ct journalctl -u thrum -o cat --no-pager | tail -n 3)"
journal_has 'level=info msg="Starting process watch"' -p err &&
  fail "an info line has priority err"
journal_has 'level=info msg="Starting process watch"' -p info ||
  fail "the info line is not at priority info"
in_ct journalctl -u thrum -o cat --no-pager | grep '^<' >/dev/null && fail "a stored line kept its priority prefix"
in_ct systemctl stop thrum
control POST reset >/dev/null

step "case: /proc with hidepid=invisible gives the warning"
# The unit's sandbox gives the service a /proc of its own, so remounting the
# container's /proc with hidepid does not reach it; ProtectProc= mounts the
# service's /proc with hidepid, as an operator's drop-in would.
printf '[Service]\nProtectProc=invisible\n' >"$root/etc/systemd/system/thrum.service.d/hidepid.conf"
in_ct systemctl daemon-reload
in_ct systemctl start thrum
wait_for 30 journal_has 'is mounted with hidepid=invisible and this agent is not exempt' -p warning ||
  fail "no hidepid warning within 30 s; journal: $(in_ct journalctl -u thrum -o cat --no-pager | tail -n 3)"
in_ct systemctl stop thrum

echo "systemd-test: OK"
