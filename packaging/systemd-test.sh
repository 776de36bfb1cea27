#!/usr/bin/env bash
# Boots a minimal Debian with systemd in a container (Debian 12, bookworm, or
# the suite named), installs the Debian package there and checks the service as
# an operator meets it: the unit loads without a warning, heartbeats as
# the thrum user, restarts that never give up while the API is down, reload in
# place, a prompt and clean stop, error priorities in the journal, readiness
# after the lookup, the status text, the watchdog and the hidepid warning. The
# API is the local stand-in (testing/standin.py) on this machine's loopback,
# which the container shares. It also checks the hidepid remedy (a gid= group)
# inside the unit's user namespace, that a long command line cannot raise the
# priority of a journal entry, and that a stopped journal daemon stops no
# heartbeat.
#
#   packaging/systemd-test.sh PACKAGE.deb [SUITE]   # e.g. trixie; default bookworm
#
# The package must install on the suite from the root's packages alone: its
# Depends are put into the root.
#
# The root file system is made once with mmdebstrap from the Debian archives
# this machine's apt uses, and kept as a tarball under
# ${XDG_CACHE_HOME:-$HOME/.cache}/thrum/; each run boots a fresh copy of it.
# Needs root, mmdebstrap, systemd-nspawn (package systemd-container) and
# nsenter. Exits 77 with one line saying why when the machine cannot build or
# boot the container; every other failure exits 1 naming the case.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
test_name=systemd-test
# shellcheck source=packaging/booted-debian.sh
source "$here/booted-debian.sh"
booted_deb "$@"

booted_require python3 curl
# The root: minbase with systemd and the package's own dependencies, so the
# package installs without a network.
booted_root "systemd,systemd-sysv,dbus,ca-certificates,procps,$(deb_depends "$deb")"
booted_boot
cp "$deb" "$root/root/thrum.deb"

step "installing the package"
in_ct dpkg -i /root/thrum.deb >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; }

step "case: the unit loads without a warning"
# The service manager reads a unit when something asks for it, and logs what it
# finds in its files then: ask for it, and read those lines (priority warning
# or above); then what systemd-analyze verify finds in it.
systemd_version=$(in_ct systemctl --version | head -n 1 | cut -d' ' -f2)
in_ct systemctl daemon-reload
state=$(in_ct systemctl show -p LoadState --value thrum)
[ "$state" = loaded ] || fail "the unit's load state is \"$state\""
in_ct journalctl --sync
load=$(in_ct journalctl -b _PID=1 UNIT=thrum.service -p warning -o cat --no-pager)
verify=$(in_ct env SYSTEMD_LOG_COLOR=0 systemd-analyze verify --man=no thrum.service 2>&1) ||
  fail "systemd-analyze verify: $verify"
# Debian 11's systemd 247 does not know PrivateIPC= (new in 248): it warns and
# ignores it, and nothing else.
expected='^$'
[ "$systemd_version" -ge 248 ] || expected+="|Unknown key name 'PrivateIPC' in section 'Service', ignoring"
unexpected=$(printf '%s\n%s\n' "$load" "$verify" | grep -Ev -- "$expected" || true)
[ -z "$unexpected" ] || fail "systemd $systemd_version on loading the unit, or systemd-analyze verify: $unexpected"
if [ -n "$load$verify" ]; then
  echo "systemd $systemd_version, as expected: $load; systemd-analyze verify: $verify"
else
  echo "no warning from systemd $systemd_version on loading it, nor from systemd-analyze verify"
fi

booted_standin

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

step "case: the API down at start for 20 s, restarts every second, heartbeats resume"
in_ct mkdir -p /etc/systemd/system/thrum.service.d
printf '[Service]\nRestartSec=1s\n' >"$root/etc/systemd/system/thrum.service.d/restart.conf"
in_ct systemctl daemon-reload
in_ct systemctl stop thrum
control POST reset >/dev/null
control POST rules '{"path": "/internal/services", "status": 503, "always": true,
  "envelope": {"success": false, "errors": ["Service unavailable"]}}' >/dev/null
# The start is finished only once the lookup succeeded: it fails meanwhile.
in_ct systemctl start thrum >/dev/null 2>&1 && fail "systemctl start succeeded while the lookup fails"
sleep 20
failed_lookups=$(lookups)
# The old unit gave up after 5 starts; systemd's own default after 5 in 10 s.
# Each failed start waits a random time of up to 15 s before it ends, so the
# restarts come less often than every second.
[ "$failed_lookups" -ge 2 ] || fail "only $failed_lookups lookups during the 20 s outage"
in_ct systemctl is-failed --quiet thrum && fail "the unit gave up: $(in_ct systemctl status thrum --no-pager | head -n 5)"
returned=$(date +%s.%N)
control POST reset >/dev/null
# The random wait of a start that failed just before, one restart interval, the
# lookup and the first scan; the bound leaves room for a loaded machine, the time
# taken is printed from the stand-in's own record.
wait_for 25 more_beats_than 0 || fail "no heartbeat within 25 s after the API came back"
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

status_text() { in_ct systemctl show -p StatusText --value thrum; }
status_shows() { status_text | grep -F -- "$1" >/dev/null; }

step "case: systemctl start returns after the lookup; systemctl status shows the loop"
control POST rules '{"path": "/internal/services", "delay": 3,
  "envelope": {"success": true, "errors": null, "response": [{"id": 1, "name": "demo"}]}}' >/dev/null
started=$(now_ms)
in_ct systemctl start thrum || fail "systemctl start thrum"
took=$(($(now_ms) - started))
[ "$took" -ge 3000 ] || fail "systemctl start returned after $took ms, before the lookup was answered"
[ "$(lookups)" -eq 1 ] || fail "$(lookups) lookups when the start returned"
wait_for 15 status_shows 'process watch: 1 match at ' ||
  fail "no status text within 15 s: \"$(status_text)\""
in_ct systemctl status thrum --no-pager | grep -F 'Status: "process watch: ' >/dev/null ||
  fail "systemctl status shows no status: $(in_ct systemctl status thrum --no-pager | head -n 8)"
echo "started in $took ms; status \"$(status_text)\""
in_ct systemctl stop thrum
control POST reset >/dev/null

step "case: the watchdog leaves an agent between checks alone and restarts a stopped one"
printf '[Service]\nWatchdogSec=4s\nRestartSec=1s\nEnvironment=THRUM_STALL_BOUND=3s\n' \
  >"$root/etc/systemd/system/thrum.service.d/watchdog.conf"
in_ct systemctl daemon-reload
in_ct systemctl start thrum || fail "systemctl start thrum with the watchdog drop-in"
wait_for 30 more_beats_than 0 || fail "no heartbeat within 30 s under the watchdog drop-in"
pid=$(main_pid)
# A whole pause between checks (30 s), ten times the stall bound.
sleep 35
[ "$(main_pid)" = "$pid" ] ||
  fail "the agent was restarted between checks: $(in_ct journalctl -u thrum -o cat --no-pager | tail -n 5)"
in_ct kill -STOP "$pid"
stopped=$(now_ms)
before=$(beats)
restarted() { [ "$(main_pid)" != "$pid" ] && [ "$(main_pid)" != 0 ]; }
wait_for 30 restarted || fail "a stopped agent was not restarted within 30 s"
echo "the watchdog restarted a stopped agent after $((($(now_ms) - stopped) / 1000)) s"
journal_has 'Watchdog timeout' || fail "no watchdog timeout in the journal"
wait_for 15 more_beats_than "$before" || fail "no heartbeat within 15 s after the restart"
in_ct systemctl stop thrum
rm "$root/etc/systemd/system/thrum.service.d/watchdog.conf"
in_ct systemctl daemon-reload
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

step "case: in its user namespace, a hidepid /proc's gid= group still shows every process"
# The remedy the warning names: a proc mount with hidepid and gid=, that group
# given to the service. The unit maps only root and thrum into the service's
# user namespace; the group must still count.
rm "$root/etc/systemd/system/thrum.service.d/hidepid.conf"
echo 'procview:x:990:' >>"$root/etc/group"
in_ct mkdir -p /run/thrum-proc
in_ct mount -t proc -o hidepid=invisible,gid=990 proc /run/thrum-proc || fail "cannot mount a hidepid /proc"
printf '[Service]\nEnvironment=HOST_PROC=/run/thrum-proc\nSupplementaryGroups=procview\n' \
  >"$root/etc/systemd/system/thrum.service.d/hidepid-group.conf"
in_ct systemctl daemon-reload
configure '^systemd-journald '
before=$(beats)
warnings=$(journal_count 'is mounted with hidepid=invisible')
in_ct systemctl start thrum
wait_for 30 more_beats_than "$before" ||
  fail "no heartbeat for root's journal daemon within 30 s; journal: $(in_ct journalctl -u thrum -o cat --no-pager | tail -n 3)"
in_ct systemctl stop thrum
[ "$(journal_count 'is mounted with hidepid=invisible')" = "$warnings" ] ||
  fail "the hidepid warning despite the gid= group"
rm "$root/etc/systemd/system/thrum.service.d/hidepid-group.conf"
in_ct systemctl daemon-reload
in_ct umount /run/thrum-proc

step "case: a long command line cannot raise the priority of a journal entry"
# The journal cuts a line at 48 KiB and reads a "<N>" at the start of the rest.
# Four processes repeat "<0>X" at each of the four offsets, so that one of them
# would put "<0>" at any cut of its match line.
pattern=$(printf '<0>X%.0s' $(seq 16000))
for i in 0 1 2 3; do
  pad=$(printf '%*s' "$i" '' | tr ' ' a)
  in_ct systemd-run --quiet --unit="thrum-decoy-$i" /bin/bash -c 'exec -a "$0" sleep 1000' \
    "$pad$pattern" || fail "cannot start decoy $i"
done
configure '<0>X<0>X'
in_ct systemctl start thrum
matched() { [ "$(journal_count 'msg="Found a process match"')" -ge 4 ]; }
wait_for 30 matched || fail "the four long command lines were not matched within 30 s"
in_ct systemctl stop thrum
for i in 0 1 2 3; do in_ct systemctl stop "thrum-decoy-$i"; done
forged=$(in_ct journalctl -u thrum -p crit -o cat --no-pager | wc -l)
[ "$forged" -eq 0 ] || fail "$forged journal entries at priority crit or above: $(in_ct journalctl -u thrum -p crit -o cat --no-pager | cut -c1-80 | head -n 3)"
longest=$(in_ct journalctl -u thrum -o cat --no-pager | awk '{ if (length($0) > n) n = length($0) } END { print n }')
echo "no forged priority; the longest journal entry is $longest bytes"

step "case: a stopped journal daemon stops no heartbeat, nor a reload"
# 300 matches with command lines of 40 KB: one cycle logs 12 MB, more than the
# journal's stream buffer holds. The journal daemon is stopped for over 2 min
# (four cycles of 30 s); a reload comes in the middle.
decoys=300
in_ct systemd-run --quiet --unit=thrum-journal-decoys /bin/bash -c \
  'for i in $(seq "$1"); do (exec -a "thrumdecoy$i$0" sleep 1000) & done; wait' \
  "$(printf 'x%.0s' $(seq 40000))" "$decoys" || fail "cannot start the decoys"
configure '^sleep thrumdecoy'
control POST reset >/dev/null
in_ct systemctl restart thrum
wait_for 60 more_beats_than $((decoys - 1)) || fail "not $decoys heartbeats within 60 s"
journald=$(in_ct systemctl show -p MainPID --value systemd-journald)
in_ct kill -STOP "$journald"
stalled=$(now_ms)
before=$(beats)
sleep 60
in_ct systemctl reload thrum || fail "systemctl reload during the stall"
sleep 65
during=$(($(beats) - before))
took=$((($(now_ms) - stalled) / 1000))
in_ct kill -CONT "$journald"
# Four cycles, one of them perhaps cut short by the reload.
[ "$during" -ge $((3 * decoys)) ] ||
  fail "$during heartbeats in a journal stall of $took s ($decoys matches, a cycle every 30 s)"
echo "$during heartbeats in a journal stall of $took s with a reload"
wait_for 60 journal_has 'msg="Log lines were dropped: standard error could not take them"' -p warning ||
  fail "no dropped-lines warning within 60 s after the journal came back"
in_ct systemctl is-active --quiet thrum || fail "the unit is not active after the stall"
in_ct systemctl stop thrum
in_ct systemctl stop thrum-journal-decoys
control POST reset >/dev/null

echo "systemd-test: OK"
