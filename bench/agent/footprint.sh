#!/usr/bin/env bash
# Where the resident memory of a running `thrum start` goes, beside min_post:
# starts the local API stand-in, the agent over https with the system roots and
# both heartbeat loops beating (as agent_bench.sh does), and min_post held alive
# after its POST; then prints, for each, /proc/PID/smaps summed per mapping
# (the binary, each shared library, heap, thread stacks, other anonymous memory):
# Rss, Pss, Private_Clean, Private_Dirty, Shared_Clean, Shared_Dirty in KiB.
#
# Usage: bench/agent/footprint.sh [build-dir]
#   build-dir  a Release build with -DTHRUM_BENCH=ON (default: build-bench);
#              made with Ninja if missing, and thrum and min_post built in it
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
thrum=$(realpath "$build/thrum")
min_post=$(realpath "$build/bench/agent/min_post")
system_bundle=/etc/ssl/certs/ca-certificates.crt

start_standin --tls-dir "$tmp/pki"
pids+=("$standin")
cat "$system_bundle" "$tmp/pki/ca.pem" >"$tmp/bundle.pem"

token=footprint$RANDOM$RANDOM
(exec -a "$token" sleep 3600) &
pids+=("$!")
control() { curl -sS -X "$1" --data-binary "${3:-}" "http://127.0.0.1:$port$2"; }
beats() { control GET /_standin/requests | { grep -o '"method": *"POST"' || true; } | wc -l; }
control POST /_standin/rules '{"path": "/internal/services/usage", "always": true, "delay": 0.05,
  "envelope": {"success": true, "errors": null, "response": null}}' >/dev/null

read -ra extra_env <<<"${FOOTPRINT_AGENT_ENV:-}"
(cd "$tmp/run" && exec env -i HOME="$tmp/run" PATH=/usr/bin:/bin \
  THRUM_APIURL="https://127.0.0.1:$port" THRUM_RULEHOSTNAME=bench THRUM_ACCOUNTID=bench \
  THRUM_PROCESS_CONDITION="$token" THRUM_METRICS_MEMORY=0 \
  SSL_CERT_DIR="$tmp/pki/certs:/etc/ssl/certs" "${extra_env[@]}" "$thrum" start) >/dev/null 2>"$tmp/agent.log" &
agent=$!
pids+=("$agent")
for ((i = 0; i < 3000 && $(beats) < 2; i++)); do sleep 0.01; done
(($(beats) >= 2)) || { echo "footprint: no heartbeats; $(tail -n 3 "$tmp/agent.log")" >&2; exit 1; }
sleep 0.2

"$min_post" "https://127.0.0.1:$port/internal/services/usage" "$tmp/bundle.pem" 30 >"$tmp/min.out" &
min=$!
pids+=("$min")
for ((i = 0; i < 1000; i++)); do [[ -s $tmp/min.out ]] && break; sleep 0.01; done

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

echo "== thrum start (https, system roots, both loops), pid $agent"
by_mapping "$agent"
echo "== min_post (https, system bundle), pid $min"
by_mapping "$min"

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
