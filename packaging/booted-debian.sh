# shellcheck shell=bash
# For the system tests that boot a minimal Debian with systemd (Debian 12,
# bookworm, unless the caller names another suite) in a container and check the
# packaged agent there against the API stand-in (testing/standin.py) on this
# machine's loopback, which the container shares.
#
# The caller sets test_name (the prefix of its messages), then sources this
# file and calls, in order: booted_deb, booted_require, booted_root,
# booted_boot, booted_standin. The root file system is made once with
# mmdebstrap from the Debian archives this machine's apt uses (their releases
# for the suite: bookworm-security becomes trixie-security) and kept as a
# tarball under ${XDG_CACHE_HOME:-$HOME/.cache}/thrum/; each run boots a fresh
# copy of it. Needs root, mmdebstrap, systemd-nspawn (package
# systemd-container) and nsenter. Whatever the machine cannot do exits 77 with
# one line saying why.

# shellcheck source=testing/standin.sh
source "$(dirname "${BASH_SOURCE[0]}")/../testing/standin.sh"

skip() {
  echo "$test_name: skipped: $*"
  exit 77
}
fail() {
  echo "$test_name: FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Sets deb to the package named by $1 and suite to the Debian suite $2
# (bookworm when not given), the caller's arguments.
booted_deb() {
  deb=$(realpath "${1:?usage: $test_name.sh PACKAGE.deb [SUITE]}")
  suite=${2:-bookworm}
  [ -f "$deb" ] || { echo "$test_name: no such package: $deb" >&2; exit 2; }
  case "$suite" in
    *[!a-z]* | "") echo "$test_name: not a Debian suite's code name: \"$suite\"" >&2; exit 2 ;;
  esac
}

# Skips unless running as root with the tools $@ besides the container's own.
booted_require() {
  [ "$(id -u)" -eq 0 ] || skip "needs root"
  local tool
  for tool in mmdebstrap systemd-nspawn nsenter "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (see scripts/install-deps)"
  done
}

# The Depends of the package $1 as a comma-separated list of names, so that a
# root can hold them and the package installs without a network.
deb_depends() {
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/[[:space:]]//g' |
    grep . | sort -u | paste -sd, -
}

# Sets tarball to the cached root of $suite with the packages $1
# (comma-separated), building it first when missing. Its name changes with the
# suite, the package list and the archives, so a changed list builds a new one.
booted_root() {
  local include=$1 cache=${XDG_CACHE_HOME:-$HOME/.cache}/thrum host mirrors=() key started
  host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  # Each Debian archive of this machine, for the suite's release in place of
  # the machine's own.
  mapfile -t mirrors < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Identifier: Packages' 'Origin: Debian' 2>/dev/null | sort -u |
    awk -v host="$host" -v suite="$suite" '$2 == host || index($2, host "-") == 1 {
      print "deb " $1 " " suite substr($2, length(host) + 1) " " $3 }')
  [ -n "$host" ] && [ ${#mirrors[@]} -gt 0 ] || skip "this machine's apt has no Debian archive (run apt-get update)"
  key=$(printf '%s\n' "$include" "${mirrors[@]}" | sha256sum | cut -c1-16)
  tarball=$cache/debian-$suite-systemd-$key.tar
  [ -s "$tarball" ] && return 0
  step "building the Debian $suite root (kept as $tarball)"
  mkdir -p "$cache"
  started=$(now_ms)
  if ! mmdebstrap --quiet --format=tar --variant=minbase --include="$include" "$suite" "$tarball.part" \
    "${mirrors[@]}" >"$cache/mmdebstrap-systemd-$suite.log" 2>&1; then
    rm -f "$tarball.part"
    skip "mmdebstrap cannot build the $suite root here (see $cache/mmdebstrap-systemd-$suite.log): $(tail -n 1 "$cache/mmdebstrap-systemd-$suite.log")"
  fi
  mv "$tarball.part" "$tarball"
  echo "root built in $((($(now_ms) - started) / 1000)) s"
}

scratch=
root=
nspawn_pid=
leader=
leader_start=
standin_pid=
server_pids=() # other servers a caller starts on this machine

# The fields of /proc/$1/stat after the command name (the state first), or
# nothing when the process is gone.
proc_fields() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  echo "${stat##*) }"
}
# The start time of process $1 (clock ticks since boot), or nothing. With the pid
# it names one process: once a process has ended its pid may be given to another.
proc_start() {
  local f
  read -ra f <<<"$(proc_fields "$1")"
  echo "${f[19]:-}"
}
# True while process $1 is the one that started at $2.
same_process() { [ -n "$2" ] && [ "$(proc_start "$1")" = "$2" ]; }
# True while process $1 is a child of this shell (one not yet waited for is
# still ours; an ended one may be another's).
our_child() {
  local f
  read -ra f <<<"$(proc_fields "$1")"
  [ "${f[1]:-}" = "$$" ]
}

# Powers the container off, stops the stand-in and the servers and removes the
# scratch directory; the callers' EXIT trap. Each process is checked to be still
# the one started before it is signalled: a pid may have been reused meanwhile.
booted_cleanup() {
  if [ -n "$leader" ] && same_process "$leader" "$leader_start"; then
    kill -RTMIN+4 "$leader" 2>/dev/null || true # systemd: power off
    for _ in $(seq 100); do same_process "$leader" "$leader_start" || break; sleep 0.1; done
    ! same_process "$leader" "$leader_start" || kill -KILL "$leader" 2>/dev/null || true
  fi
  if [ -n "$nspawn_pid" ]; then
    for _ in $(seq 50); do our_child "$nspawn_pid" || break; sleep 0.1; done
    ! our_child "$nspawn_pid" || kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  local pid
  for pid in $standin_pid "${server_pids[@]}"; do
    ! our_child "$pid" || kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$scratch" ] || rm -rf "$scratch"
}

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

# A command in the container, with its environment only.
in_ct() {
  nsenter --target "$leader" --mount --uts --ipc --pid --root --wd -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}

# Makes the scratch directory (scratch; the container's root is root) with a
# copy of $tarball, and boots it; returns once its systemd is up.
booted_boot() {
  scratch=$(mktemp -d "/var/tmp/thrum-$test_name.XXXXXX")
  root=$scratch/root
  trap booted_cleanup EXIT
  step "booting it"
  local started state machine=thrum-$test_name-$$
  started=$(now_ms)
  mkdir "$root"
  tar -xf "$tarball" -C "$root"
  # No registration with a machine manager and no scope of our own: this
  # machine may not run systemd itself. No private network: the stand-in is on
  # loopback.
  systemd-nspawn --quiet --register=no --keep-unit --console=read-only -M "$machine" \
    -D "$root" -b >"$scratch/boot.log" 2>&1 &
  nspawn_pid=$!
  for _ in $(seq 300); do
    leader=$(find_leader) && break
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$leader" ] || skip "systemd-nspawn cannot boot a container here: $(tail -n 1 "$scratch/boot.log")"
  leader_start=$(proc_start "$leader")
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
}

# Starts the stand-in on this machine's loopback; its port is port.
booted_standin() {
  step "starting the stand-in"
  python3 "$(dirname "${BASH_SOURCE[0]}")/../testing/standin.py" >"$scratch/standin.out" 2>"$scratch/standin.err" &
  standin_pid=$!
  port=$(standin_port "$scratch/standin.out") ||
    fail "the stand-in did not start: $(cat "$scratch/standin.err")"
}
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
