#!/usr/bin/env bash
# Shows that the agent, run as the package's unprivileged system user without
# any capability, still sees and matches other users' processes and reads the
# machine's memory and CPU figures.
#
# It starts a process as root, then runs `thrum start` as the thrum user (made
# here if it does not exist, and removed again afterwards) against the local API
# stand-in, with a process condition that matches root's process and memory and
# CPU thresholds of 0, waits for the heartbeats and checks the agent's log.
# Where systemd runs (/run/systemd/system exists) it repeats this under the
# package's own unit, with the unit's whole sandbox.
#
#   sudo packaging/service-user-test.sh path/to/thrum
#
# Needs root, python3 (for testing/standin.py) and setpriv.
set -euo pipefail

binary=$(realpath "${1:?usage: service-user-test.sh THRUM_BINARY}")
here=$(cd "$(dirname "$0")" && pwd)
standin=$here/../testing/standin.py
# shellcheck source=testing/standin.sh
source "$here/../testing/standin.sh"
[ -x "$binary" ] || { echo "service-user-test: not executable: $binary" >&2; exit 2; }
[ -f "$standin" ] || { echo "service-user-test: no stand-in at $standin" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "service-user-test: must run as root" >&2; exit 2; }

fail() {
  echo "service-user-test: FAIL: $*" >&2
  for f in "$scratch"/*.out "$scratch"/*.err; do
    [ -s "$f" ] && { echo "--- ${f##*/}" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

scratch=$(mktemp -d)
chmod 0755 "$scratch"
pids=()
groups=()
made_user=no
unit=
cleanup() {
  local pid
  for pid in "${groups[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$unit" ]; then
    systemctl stop "$unit" 2>/dev/null || true
    rm -f "/run/systemd/system/$unit"
    systemctl daemon-reload || true
    rm -rf "/run/${unit%.service}"
  fi
  if [ "$made_user" = yes ]; then
    userdel thrum 2>/dev/null || true
    groupdel thrum 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The service user, made as the package's postinst makes it.
if ! getent passwd thrum >/dev/null; then
  made_user=yes
  if command -v adduser >/dev/null; then
    getent group thrum >/dev/null || addgroup --system --quiet thrum
    adduser --system --quiet --ingroup thrum --home /var/lib/thrum --no-create-home thrum
  else
    useradd --system --user-group --home-dir /var/lib/thrum --no-create-home \
      --shell /usr/sbin/nologin thrum
  fi
fi
thrum_uid=$(id -u thrum)

# Root's process, with a command line no other process has.
marker=thrum-probe-$$-$RANDOM
(exec -a "$marker" sleep 1000) &
probe=$!
pids+=("$probe")
condition="^sleep $marker 1000\$"

# The stand-in prints its port first, then one line per heartbeat.
python3 -u "$standin" --print-beats </dev/null >"$scratch/standin.out" 2>"$scratch/standin.err" &
pids+=("$!")
port=$(standin_port "$scratch/standin.out") || fail "the stand-in printed no port"

# Waits up to 60 s until the stand-in has N heartbeats more than BEFORE and the
# log LOG holds both match lines; fails if the process PID ends first.
await_beats() { # BEFORE LOG PID
  local n
  for _ in $(seq 600); do
    n=$(grep -c '^BEAT ' "$scratch/standin.out" || true)
    if [ "$n" -ge $(($1 + 2)) ] &&
      grep -q 'msg="Found a process match"' "$2" &&
      grep -q 'msg="usage is above the threshold"' "$2"; then
      return 0
    fi
    [ -z "$3" ] || kill -0 "$3" 2>/dev/null || fail "the agent ended early"
    sleep 0.1
  done
  fail "no heartbeats within 60 s"
}

# Checks the agent's log LOG: root's process matched with its pid, and real
# memory and CPU readings.
check_log() { # LOG
  local line
  line=$(grep 'msg="Found a process match"' "$1" | head -n 1)
  grep -Eq "(^| )pid=$probe( |$)" <<<"$line" || fail "no match for root's process $probe: $line"
  grep -Fq "Cmd=\"sleep $marker 1000\"" <<<"$line" || fail "wrong command string: $line"
  line=$(grep 'msg="usage is above the threshold"' "$1" | head -n 1)
  # memory="&{Total Used Cached Free}" with a non-zero total from /proc/meminfo.
  grep -Eq 'memory="&\{[1-9][0-9]* [0-9]+ [0-9]+ [0-9]+\}"' <<<"$line" ||
    fail "no memory reading: $line"
  # cpu="&{User System Idle}": numbers, not NaN, so /proc/stat was read twice.
  grep -Eq 'cpu="&\{[0-9.e+-]+ [0-9.e+-]+ [0-9.e+-]+\}"' <<<"$line" ||
    fail "no CPU reading: $line"
  if grep 'level=error' "$1" | grep -qi 'permission denied'; then
    fail "the agent was refused access: $(grep 'level=error' "$1" | head -n 3)"
  fi
  grep -q '^BEAT .* host="svc.example.com" account="acc-svc"' "$scratch/standin.out" ||
    fail "the heartbeats do not carry the looked-up service"
}

agent_env=(
  THRUM_APIURL="http://127.0.0.1:$port"
  THRUM_RULEHOSTNAME=svc.example.com
  THRUM_ACCOUNTID=acc-svc
  THRUM_METRICS_MEMORY=0
  THRUM_METRICS_CPU=0
  THRUM_PROCESS_CONDITION="$condition"
)

echo "== as the thrum user, without capabilities"
home=$scratch/home
mkdir -m 0755 "$home"
install -m 0755 "$binary" "$scratch/thrum"
# In a process group of its own, so that everything it might start ends with it.
(
  cd "$home"
  exec setsid setpriv --reuid=thrum --regid=thrum --init-groups --no-new-privs \
    --inh-caps=-all --ambient-caps=-all --bounding-set=-all \
    env -i PATH=/usr/bin:/bin HOME="$home" "${agent_env[@]}" \
    "$scratch/thrum" start
) >"$scratch/agent.out" 2>"$scratch/agent.err" &
agent=$!
groups+=("$agent")
pids+=("$agent")
await_beats 0 "$scratch/agent.err" "$agent"
status=$(cat "/proc/$agent/status")
grep -Eq "^Uid:[[:space:]]+$thrum_uid[[:space:]]" <<<"$status" || fail "the agent does not run as thrum"
grep -Eq '^CapEff:[[:space:]]+0+$' <<<"$status" || fail "the agent holds capabilities"
grep -Eq '^CapBnd:[[:space:]]+0+$' <<<"$status" || fail "the agent's bounding set is not empty"
check_log "$scratch/agent.err"
kill -- "-$agent"
echo "ok"

if [ -d /run/systemd/system ]; then
  echo "== under the package's systemd unit"
  # The binary goes below /run: the unit's PrivateTmp hides /tmp.
  unit=thrum-svctest-$$.service
  rundir=/run/${unit%.service}
  mkdir -m 0755 "$rundir"
  install -m 0755 "$binary" "$rundir/thrum"
  {
    sed -e "s|^ExecStart=.*|ExecStart=$rundir/thrum start|" \
      -e "s|^WorkingDirectory=.*|WorkingDirectory=$rundir|" \
      -e 's|^Restart=.*|Restart=no|' \
      -e '/^EnvironmentFile=/d' -e '/^\[Install\]/,$d' "$here/thrum.service"
    for assignment in "${agent_env[@]}"; do
      printf 'Environment="%s"\n' "${assignment//\\/\\\\}"
    done
  } >"/run/systemd/system/$unit"
  systemctl daemon-reload
  before=$(grep -c '^BEAT ' "$scratch/standin.out" || true)
  since=$(date '+%Y-%m-%d %H:%M:%S')
  systemctl start "$unit"
  journal() { journalctl -u "$unit" --since "$since" -o cat >"$scratch/unit.err" 2>&1 || true; }
  for _ in $(seq 60); do
    journal
    if grep -q 'msg="usage is above the threshold"' "$scratch/unit.err" &&
      grep -q 'msg="Found a process match"' "$scratch/unit.err"; then
      break
    fi
    systemctl is-active --quiet "$unit" || fail "the unit stopped: $(systemctl status "$unit" 2>&1 | tail -n 5)"
    sleep 1
  done
  await_beats "$before" "$scratch/unit.err" ""
  check_log "$scratch/unit.err"
  echo "ok"
else
  echo "== under the package's systemd unit: skipped, systemd does not run here"
fi

echo "service-user-test: OK"
