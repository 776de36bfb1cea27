#!/usr/bin/env bash
# Rolls the agent out to a booted Debian container (Debian 12, bookworm, or the
# suite named) as to a fleet machine: a signed apt repository made by
# scripts/repo and served over HTTP, and the Ansible role of packaging/ansible
# run inside the container (connection local). Checks that heartbeats arrive
# and keep arriving throughout, that a second run changes nothing, that a
# changed variable reloads the agent in place, that a higher version published
# to the repository is taken by "apt-get upgrade" with one restart, that apt
# refuses a repository whose Release was tampered with, and that a play with an
# invalid setting fails before the running agent is touched.
#
#   packaging/fleet-test.sh PACKAGE.deb [SUITE]
#
# The container is booted as packaging/systemd-test.sh boots it
# (packaging/booted-debian.sh), from a root that also holds ansible-core. Exits
# 77 with one line saying why when the machine cannot build or boot the
# container; every other failure exits 1 naming the case.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
test_name=fleet-test
# shellcheck source=packaging/booted-debian.sh
source "$here/booted-debian.sh"
booted_deb "$@"

started_test=$(now_ms)
booted_require python3 curl gpg apt-ftparchive
# The package's dependencies are in the root, so that it installs from the
# repository alone: the container's apt knows no other source.
booted_root "systemd,systemd-sysv,dbus,ca-certificates,procps,ansible-core,python3-apt,$(deb_depends "$deb")"
booted_boot
rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*

step "publishing the package in a signed repository"
www=$scratch/www
export GNUPGHOME=$scratch/gnupg
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key "thrum fleet test <fleet-test@localhost>" ed25519 sign 1d
gpg --batch --armor --export-secret-keys >"$scratch/signing-key.asc"
gpgconf --kill gpg-agent
unset GNUPGHOME
publish() { REPO_SIGNING_KEY=$scratch/signing-key.asc "$here/../scripts/repo" "$www/repo" "$@"; }
publish "$deb" >"$scratch/repo.log" 2>&1 || { cat "$scratch/repo.log" >&2; fail "scripts/repo"; }
python3 -u -m http.server --bind 127.0.0.1 --directory "$www" 0 >"$scratch/http.out" 2>&1 &
server_pids+=($!)
wait_for 30 grep -q ' port [0-9]' "$scratch/http.out" || fail "the repository's web server did not start"
repo_url=http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$scratch/http.out" | head -n 1)

booted_standin

# The role, its example playbook, and this machine as its inventory.
cp -r "$here/ansible" "$root/root/ansible"
cp "$www/repo/thrum-archive-keyring.gpg" "$root/root/ansible/"
printf '[thrum]\nlocalhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n' \
  >"$root/root/ansible/inventory.ini"
cat >"$root/root/vars.yml" <<EOF
thrum_repo_url: "$repo_url/repo"
thrum_repo_keyring: thrum-archive-keyring.gpg
thrum_api_url: "http://127.0.0.1:$port"
thrum_rule_host_name: web-1
thrum_account_id: acc-1
EOF
plays=0
# Runs the playbook with the variables $@ (JSON) over vars.yml; its output is
# in $scratch/play-N.log, whose name is in play_log.
play() {
  plays=$((plays + 1))
  play_log=$scratch/play-$plays.log
  local extra=()
  for v in "$@"; do extra+=(-e "$v"); done
  in_ct env HOME=/root ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=false \
    ansible-playbook -i /root/ansible/inventory.ini /root/ansible/playbook.yml \
    -e '{"ansible_become": false}' -e @/root/vars.yml "${extra[@]}" >"$play_log" 2>&1
}
play_fail() {
  fail "$1: $(grep -E 'fatal|FAILED|ERROR' "$play_log" | head -n 3) (whole output in $play_log)"
}
recap() { sed -n 's/^localhost *: .*\<'"$1"'=\([0-9]*\).*/\1/p' "$play_log"; }
condition() { printf '{"thrum_process_condition": "%s"}' "$1"; }

step "case: the role installs, configures and starts the agent; heartbeats arrive"
# The agent matches the container's journal daemon, whose command string starts so.
play "$(condition '^systemd-journald ')" || play_fail "the first run"
wait_for 30 more_beats_than 0 ||
  fail "no heartbeat within 30 s; journal: $(in_ct journalctl -u thrum -o cat --no-pager | tail -n 5)"
in_ct systemctl is-enabled --quiet thrum || fail "the unit is not enabled"
mode=$(in_ct stat -c '%U:%G %a' /etc/vantrel/thrum.toml)
[ "$mode" = "root:thrum 640" ] || fail "/etc/vantrel/thrum.toml is $mode, not root:thrum 640"
grep -q "^deb \[signed-by=/etc/apt/keyrings/thrum.gpg\] $repo_url/repo ./\$" \
  "$root/etc/apt/sources.list.d/thrum.list" || fail "no signed-by repository line"

step "case: a second run changes nothing"
play "$(condition '^systemd-journald ')" || play_fail "the second run"
[ "$(recap changed)" = 0 ] || fail "the second run: $(grep '^localhost' "$play_log")"

step "case: a changed variable reloads the agent in the same process"
pid=$(main_pid)
reloads=$(journal_count 'Reloading: restarting in place')
play "$(condition '^dbus-daemon')" || play_fail "the run with a new condition"
wait_for 15 journal_has 'msg="Starting process watch" exp=^dbus-daemon' ||
  fail "the new condition was not taken within 15 s"
[ "$(journal_count 'Reloading: restarting in place')" -eq $((reloads + 1)) ] ||
  fail "not one reload line in the journal"
[ "$(main_pid)" = "$pid" ] || fail "the main pid changed from $pid to $(main_pid)"
beats_now=$(beats)
wait_for 45 more_beats_than "$beats_now" || fail "no heartbeat within 45 s of the reload"

step "case: a play with an invalid setting fails and leaves the agent as it was"
before=$(sha256sum <"$root/etc/vantrel/thrum.toml")
pid=$(main_pid)
reloads=$(journal_count 'Reloading: restarting in place')
while IFS='|' read -r vars message; do
  play "$vars" && fail "a play with $vars succeeded"
  grep -qF -- "$message" "$play_log" || play_fail "a play with $vars did not say \"$message\""
  [ "$(sha256sum <"$root/etc/vantrel/thrum.toml")" = "$before" ] ||
    fail "a play with $vars changed the configuration"
  [ "$(main_pid)" = "$pid" ] && [ "$(journal_count 'Reloading: restarting in place')" -eq "$reloads" ] ||
    fail "a play with $vars touched the agent"
done <<'EOF'
{"thrum_metrics_cpu": "lots"}|Invalid cpu threshold: lots
{"thrum_process_condition": ""}|Atleast one of memory/cpu/processConditon should be configured
EOF

step "case: apt refuses a repository whose Release was tampered with"
# Each way in: the signed InRelease, and Release beside Release.gpg.
for how in inrelease release; do
  tampered=$www/tampered-$how
  cp -r "$www/repo" "$tampered"
  sed -i 's/^Label: thrum$/Label: thrum-tampered/' "$tampered/Release" "$tampered/InRelease"
  [ "$how" = inrelease ] || rm "$tampered/InRelease"
  echo "deb [signed-by=/etc/apt/keyrings/thrum.gpg] $repo_url/tampered-$how ./" >"$root/root/tampered.list"
  if in_ct apt-get update -o Dir::Etc::SourceList=/root/tampered.list -o Dir::Etc::SourceParts=/nonexistent \
    >"$scratch/tampered-$how.log" 2>&1; then
    fail "apt-get update took a tampered $how: $(tail -n 3 "$scratch/tampered-$how.log")"
  fi
  # A bad signature, as gpgv (apt 2) or sqv (apt 3, Debian 13) says it.
  grep -Eq 'BADSIG|Message has been manipulated' "$scratch/tampered-$how.log" ||
    fail "apt-get update refused a tampered $how for another reason: $(tail -n 3 "$scratch/tampered-$how.log")"
done

step "case: a higher version in the repository, apt-get upgrade, one restart, heartbeats go on"
version=$(dpkg-deb -f "$deb" Version)
higher=$version+fleet1
dpkg-deb -R "$deb" "$scratch/unpacked"
sed -i "s/^Version: .*/Version: $higher/" "$scratch/unpacked/DEBIAN/control"
dpkg-deb -b "$scratch/unpacked" "$scratch/higher.deb" >/dev/null
publish "$scratch/higher.deb" >"$scratch/repo.log" 2>&1 || { cat "$scratch/repo.log" >&2; fail "scripts/repo with $higher"; }
lookups_before=$(lookups)
pid=$(main_pid)
in_ct apt-get update >"$scratch/upgrade.log" 2>&1 || fail "apt-get update: $(tail -n 3 "$scratch/upgrade.log")"
in_ct env DEBIAN_FRONTEND=noninteractive apt-get upgrade -y >>"$scratch/upgrade.log" 2>&1 ||
  fail "apt-get upgrade: $(tail -n 3 "$scratch/upgrade.log")"
[ "$(in_ct dpkg-query -W -f '${Version}' thrum)" = "$higher" ] || fail "apt-get upgrade did not install $higher"
[ "$(main_pid)" != "$pid" ] || fail "the agent was not restarted on the new version"
beats_now=$(beats)
wait_for 45 more_beats_than "$beats_now" || fail "no heartbeat within 45 s of the upgrade"
[ "$(lookups)" -eq $((lookups_before + 1)) ] ||
  fail "$(($(lookups) - lookups_before)) starts of the agent during the upgrade, not one"

step "case: heartbeats arrived throughout"
# One heartbeat a check, about every 30 s; a reload or a restart costs at most
# the rest of one interval and a start.
gap=$(control GET requests | python3 -c '
import json, sys
t = [r["time"] for r in json.load(sys.stdin) if r["path"] == "/internal/services/usage"]
print(round(max(b - a for a, b in zip(t, t[1:]))))')
echo "longest gap between heartbeats: $gap s, over $(beats) heartbeats"
[ "$gap" -le 45 ] || fail "a gap of $gap s between heartbeats"

echo "fleet-test: OK in $((($(now_ms) - started_test) / 1000)) s"
