#!/usr/bin/env bash
# The memory of a running `thrum start`, beside min_post (the floor: one POST
# over TLS with the same libraries), as a memory limit sees it. Each program runs
# alone in a memory cgroup of its own, made by this script, after the page cache
# of the binaries, their libraries and the system's certificate bundle has been
# dropped: a file page is charged to the cgroup that first brings it in, so a
# program measured with its libraries already cached by someone else would look
# smaller than it is, and the floor is measured only after the agent has ended.
# The agent talks https to the local API stand-in, with the system roots and both
# heartbeat loops beating (as agent_bench.sh does); min_post is held alive after
# its POST.
#
# For each it prints /proc/PID/smaps summed per mapping (the binary, each shared
# library, heap, thread stacks, other anonymous memory): Rss, Pss, Private_Clean,
# Private_Dirty, Shared_Clean, Shared_Dirty in KiB; then a summary, in KiB, of
# VmRSS and RssAnon (/proc/PID/status), Pss (smaps_rollup) and the cgroup's
# charge: memory.current under cgroup v2, memory.usage_in_bytes under v1, with
# its anonymous and file (page cache) parts from memory.stat. RssAnon, the
# memory private to the process, and the charge are what a limit acts on.
#
# Usage: bench/agent/footprint.sh [build-dir]
#   build-dir  a Release build with -DTHRUM_BENCH=ON (default: build-bench);
#              made with Ninja if missing, and thrum and min_post built in it
# Needs root, for the cgroups.
# BENCH_AGENT=PATH measures that agent binary in place of build-dir's (the static
# one of scripts/package, say); min_post stays build-dir's.
#
# With FOOTPRINT_PAGES=1 it also shows which pages of the agent's binary are
# resident (from /proc/PID/pagemap, which needs root): one character per 4 KiB
# page of the file ('#' resident, '.' not), in groups of 64 KiB, the kernel's
# fault-around unit for file mappings, and the file offsets of the sections, so
# that a page can be found in a linker map (-Wl,-Map) or with `nm -n`.
# FOOTPRINT_AGENT_ENV adds VAR=value words to the agent's environment (e.g.
# GLIBC_TUNABLES=glibc.malloc.arena_max=1 to try a malloc setting unbuilt).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
die() {
  echo "footprint: $*" >&2
  exit 1
}

# shellcheck source=bench/agent/common.sh
source bench/agent/common.sh
bench_build "$build" thrum min_post
thrum=$(realpath "${BENCH_AGENT:-$build/thrum}")
min_post=$(realpath "$build/bench/agent/min_post")
system_bundle=/etc/ssl/certs/ca-certificates.crt

# Where the cgroups are made: under cgroup v2 beside the others at the root,
# whose subtree has the memory controller; under v1 in the memory hierarchy,
# below this script's own cgroup.
((EUID == 0)) || die "needs root, to make the memory cgroups"
if [[ $(stat -fc %T /sys/fs/cgroup) == cgroup2fs ]]; then
  cgroup_version=2
  cgroup_base=/sys/fs/cgroup
  grep -qw memory "$cgroup_base/cgroup.subtree_control" ||
    echo +memory >"$cgroup_base/cgroup.subtree_control" ||
    die "cannot enable the memory controller in $cgroup_base"
elif [[ -f /sys/fs/cgroup/memory/memory.usage_in_bytes ]]; then
  cgroup_version=1
  cgroup_base=/sys/fs/cgroup/memory$(awk -F: '$2 == "memory" { print $3 }' /proc/self/cgroup)
else
  die "no memory cgroup hierarchy under /sys/fs/cgroup"
fi
cgroups=()
footprint_cleanup() {
  bench_cleanup
  local dir
  for dir in "${cgroups[@]}"; do rmdir "$dir" 2>/dev/null || true; done
  [[ -z ${libs:-} ]] || rm -rf "$libs"
}
trap footprint_cleanup EXIT

# Makes the cgroup $cgroup_base/thrum-footprint-<pid>-$1 and sets cgroup (its
# path) and in_cgroup, a command prefix that moves the command into it.
new_cgroup() {
  cgroup=$cgroup_base/thrum-footprint-$$-$1
  mkdir "$cgroup" || die "cannot make the cgroup $cgroup"
  cgroups+=("$cgroup")
  # shellcheck disable=SC2016  # expanded by the inner shell
  in_cgroup=(sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup")
}

# Both programs load copies of their shared libraries (LD_LIBRARY_PATH), which no
# other process maps, so that dropping the page cache leaves them cold even on a
# busy machine; only the dynamic loader stays shared. The copies are made beside
# the build, on a disk: in a tmpfs their pages could not be dropped.
libs=$(realpath "$build")/footprint-libs-$$
mkdir "$libs"
while read -r soname path; do
  cp "$path" "$libs/$soname"
done < <(ldd "$thrum" "$min_post" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' | sort -u)
sync "$libs"/*
# The files whose pages the two programs map or read.
cached_files=("$thrum" "$min_post" "$system_bundle" "$libs"/*)
# Drops the page cache of those files (a page that another process maps stays)
# and prints what is still cached, in KiB.
drop_cache() {
  local file
  # A dirty page cannot be dropped: a binary just written would stay cached.
  sync "${cached_files[@]}"
  for file in "${cached_files[@]}"; do dd if="$file" iflag=nocache count=0 status=none; done
  fincore -nb -o RES "${cached_files[@]}" | awk '{ s += $1 } END { print int(s / 1024) }'
}

# Prints "VmRSS RssAnon Pss charge anon file" in KiB of pid $1 in cgroup $2.
figures() {
  local status pss charge parts
  status=$(awk '/^VmRSS:/ { r = $2 } /^RssAnon:/ { a = $2 } END { print r, a }' "/proc/$1/status")
  pss=$(awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup")
  if ((cgroup_version == 2)); then
    charge=$(<"$2/memory.current")
    parts=$(awk '$1 == "anon" { a = $2 } $1 == "file" { f = $2 } END { print int(a / 1024), int(f / 1024) }' "$2/memory.stat")
  else
    charge=$(<"$2/memory.usage_in_bytes")
    parts=$(awk '$1 == "rss" { a = $2 } $1 == "cache" { f = $2 } END { print int(a / 1024), int(f / 1024) }' "$2/memory.stat")
  fi
  echo "$status $pss $((charge / 1024)) $parts"
}

start_standin --tls-dir "$tmp/pki"
pids+=("$standin")
cat "$system_bundle" "$tmp/pki/ca.pem" >"$tmp/bundle.pem"
# The stand-in's roots, as each program reads them, are dropped with the rest
# once written out.
cached_files+=("$tmp/bundle.pem" "$tmp/pki/certs"/*)
sync "$tmp/bundle.pem" "$tmp/pki/certs"/*

token=footprint$RANDOM$RANDOM
(exec -a "$token" sleep 3600) &
pids+=("$!")
control() { curl -sS -X "$1" --data-binary "${3:-}" "http://127.0.0.1:$port$2"; }
beats() { control GET /_standin/requests | { grep -o '"method": *"POST"' || true; } | wc -l; }
control POST /_standin/rules '{"path": "/internal/services/usage", "always": true, "delay": 0.05,
  "envelope": {"success": true, "errors": null, "response": null}}' >/dev/null

agent_left=$(drop_cache)
new_cgroup agent
agent_cgroup=$cgroup
read -ra extra_env <<<"${FOOTPRINT_AGENT_ENV:-}"
(cd "$tmp/run" && exec "${in_cgroup[@]}" env -i HOME="$tmp/run" PATH=/usr/bin:/bin LD_LIBRARY_PATH="$libs" \
  THRUM_APIURL="https://127.0.0.1:$port" THRUM_RULEHOSTNAME=bench THRUM_ACCOUNTID=bench \
  THRUM_PROCESS_CONDITION="$token" THRUM_METRICS_MEMORY=0 \
  SSL_CERT_DIR="$tmp/pki/certs:/etc/ssl/certs" "${extra_env[@]}" "$thrum" start) >/dev/null 2>"$tmp/agent.log" &
agent=$!
for ((i = 0; i < 3000 && $(beats) < 2; i++)); do sleep 0.01; done
(($(beats) >= 2)) || { echo "footprint: no heartbeats; $(tail -n 3 "$tmp/agent.log")" >&2; exit 1; }
sleep 0.2

# Sums smaps of pid $1 per mapping name. Anonymous mappings are told apart by
# their size: thread stacks are the 8 MiB regions, glibc arenas the 64 MiB
# heaps (a thread's arena; [heap] is the main one).
by_mapping() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = $6; sub(".*/", "", name); next }
    /^Size:/ && name == "" {
      name = ($2 >= 8000 && $2 <= 8200) ? "[thread stack]" : ($2 >= 60000 ? "[arena]" : "[anon]")
    }
    /^(Rss|Pss|Private_Clean|Private_Dirty|Shared_Clean|Shared_Dirty):/ {
      v[name, $1] += $2; if (!(name in seen)) { seen[name] = 1; order[++n] = name }
      t[$1] += $2
    }
    END {
      printf "%-28s %7s %7s %7s %7s %7s %7s\n", "mapping", "Rss", "Pss", "PrivCl", "PrivDi", "ShCl", "ShDi"
      for (i = 1; i <= n; i++) { m = order[i]
        printf "%-28s %7d %7d %7d %7d %7d %7d\n", m, v[m, "Rss:"], v[m, "Pss:"], v[m, "Private_Clean:"],
          v[m, "Private_Dirty:"], v[m, "Shared_Clean:"], v[m, "Shared_Dirty:"] }
      printf "%-28s %7d %7d %7d %7d %7d %7d\n", "total", t["Rss:"], t["Pss:"], t["Private_Clean:"],
        t["Private_Dirty:"], t["Shared_Clean:"], t["Shared_Dirty:"]
    }' "/proc/$1/smaps"
}

agent_figures=$(figures "$agent" "$agent_cgroup")
echo "== thrum start (https, system roots, both loops), pid $agent"
by_mapping "$agent"
if [[ ${FOOTPRINT_PAGES:-0} == 1 ]]; then
  echo "== resident pages of $thrum, per 64 KiB of the file"
  python3 - "$agent" "$thrum" <<'EOF'
import os, struct, sys
pid, exe = sys.argv[1], sys.argv[2]
pages = set()
with open(f"/proc/{pid}/pagemap", "rb") as pm:
    for line in open(f"/proc/{pid}/maps"):
        f = line.split()
        if len(f) < 6 or f[5] != exe:
            continue
        lo, hi = (int(x, 16) for x in f[0].split("-"))
        for va in range(lo, hi, 4096):
            pm.seek(va // 4096 * 8)
            if struct.unpack("<Q", pm.read(8))[0] >> 63:  # present
                pages.add((int(f[2], 16) + va - lo) // 4096)
n = (os.path.getsize(exe) + 4095) // 4096
for w in range(0, n, 16):
    row = "".join("#" if p in pages else "." for p in range(w, min(w + 16, n)))
    print("%8x %s" % (w * 4096, row))
print("resident: %d of %d pages" % (len(pages), n))
EOF
  readelf -SW "$thrum" | awk '$2 ~ /^\./ && $2 !~ /^\.(symtab|strtab|shstrtab|comment)$/ { print "  " $2, "offset " $5 }'
fi

kill "$agent"
wait "$agent" 2>/dev/null || true
agent=""

# The floor, alone, once the agent's pages have left the cache.
min_left=$(drop_cache)
new_cgroup min_post
LD_LIBRARY_PATH=$libs "${in_cgroup[@]}" "$min_post" "https://127.0.0.1:$port/internal/services/usage" "$tmp/bundle.pem" 30 >"$tmp/min.out" &
min=$!
pids+=("$min")
for ((i = 0; i < 1000; i++)); do [[ -s $tmp/min.out ]] && break; sleep 0.01; done
[[ -s $tmp/min.out ]] || die "min_post reported nothing"
min_figures=$(figures "$min" "$cgroup")
echo "== min_post (https, system bundle), pid $min"
by_mapping "$min"

echo "== summary (KiB), each in a memory cgroup v$cgroup_version of its own"
printf '%-12s %7s %7s %7s %7s %7s %7s %12s\n' "program" "VmRSS" "RssAnon" "Pss" "charge" "anon" "file" "still cached"
# shellcheck disable=SC2086  # the figures are words
printf '%-12s %7d %7d %7d %7d %7d %7d %12d\n' thrum $agent_figures "$agent_left" min_post $min_figures "$min_left"
echo "(charge: what the cgroup's limit acts on; still cached: pages of the files that"
echo " stayed in the page cache after the drop, mapped by other processes and charged"
echo " to them: it should be next to nothing)"
