#!/usr/bin/python3
"""Runs a fleet of real agents started together against the local API stand-in.

Each agent is a `thrum start` of its own with its own account (fleet-001, ...),
so that the stand-in's record tells their heartbeats apart, and a memory
threshold of 0, so that each check sends one heartbeat. All are started in
the same instant, as after a fleet reboot or a rollout with many forks: each
waits, stopped, until all are ready, then all go on together.

Two scenarios:

steady (the default): the fleet runs for --cycles cycles of 30 s. Reported per
  cycle k (the k-th heartbeat of every agent): the time between the first and
  the last heartbeat and the busiest 100 ms (heartbeats of that cycle within any
  100 ms); per 30-s window of wall time from the start: heartbeats and the
  busiest 100 ms of all heartbeats; per agent: the time from its start to its
  first heartbeat and the longest gap between two of its heartbeats; the
  memory per agent (VmRSS, Pss) once every agent has beaten.

--lookup-outage S: the stand-in refuses every lookup for S seconds from the
  start, and each agent runs under a restart loop like the unit's (started
  again --restart-sec seconds after each exit, with NOTIFY_SOCKET set as a
  service manager that waits for readiness sets it). Reported per attempt k (the
  k-th lookup of every agent): its spread and busiest 100 ms, and when the
  fleet's heartbeats began after the API came back.

A benchmark, not a test: it takes minutes and its figures depend on the machine,
whose load average it prints. Standard library only.

Usage: bench/fleet/fleet_bench.py [--thrum PATH] [--agents N] [--cycles C]
                                  [--lookup-outage S] [--restart-sec R]
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

LOOKUP_PATH = "/internal/services"
USAGE_PATH = "/internal/services/usage"
CYCLE = 30.0
WINDOW = 0.1


def busiest(times, window=WINDOW):
    """The most of `times` (sorted or not) within any `window` seconds."""
    times = sorted(times)
    best, lo = 0, 0
    for hi, t in enumerate(times):
        while t - times[lo] >= window:
            lo += 1
        best = max(best, hi - lo + 1)
    return best


def account_of(rec):
    return urllib.parse.parse_qs(rec["query"]).get("accountIdentifier", [""])[0]


class Standin:
    def __init__(self, repo):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(repo, "testing/standin.py"), "--exit-on-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = int(self.proc.stdout.readline())

    def url(self, path=""):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def control(self, name, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url("/_standin/" + name), data=data,
                                     method="GET" if data is None else "POST")
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.load(r)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class NotifySink:
    """An abstract datagram socket that takes the agents' notifications."""

    def __init__(self):
        self.name = "@thrum-fleet-bench-%d" % os.getpid()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + self.name[1:])
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        while True:
            self.sock.recv(65536)


class Fleet:
    def __init__(self, args, standin, scratch, notify=None):
        self.args, self.standin, self.scratch = args, standin, scratch
        self.notify = notify
        self.procs = {}    # account -> Popen of the running agent
        self.starts = {}   # account -> [start times]
        self.exits = {}    # account -> [(time, status)]
        os.makedirs(os.path.join(scratch, "home"), exist_ok=True)
        os.makedirs(os.path.join(scratch, "logs"), exist_ok=True)

    def env(self, account):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.path.join(self.scratch, "home"),
            "THRUM_APIURL": self.standin.url(),
            "THRUM_RULEHOSTNAME": "fleet-host",
            "THRUM_ACCOUNTID": account,
            "THRUM_METRICS_MEMORY": "0",
        }
        if self.notify:
            env["NOTIFY_SOCKET"] = self.notify.name
        return env

    def start(self, account, held=False):
        """Starts the agent of `account`; a held one stops before it executes
        the agent, until release()."""
        log = open(os.path.join(self.scratch, "logs", account + ".err"), "ab")
        argv = [self.args.thrum, "start"]
        if held:
            argv = ["/bin/sh", "-c", 'kill -STOP $$; exec "$0" "$@"'] + argv
        else:
            self.starts.setdefault(account, []).append(time.time())
        self.procs[account] = subprocess.Popen(
            argv, env=self.env(account), cwd=os.path.join(self.scratch, "home"),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        log.close()

    def start_together(self, accounts, before=lambda: None):
        """Starts the agents of `accounts` in the same instant: each waits,
        stopped, until all are ready (then `before` runs), then all continue at
        once. Returns that instant."""
        for a in accounts:
            self.start(a, held=True)
        for a in accounts:
            while True:
                with open("/proc/%d/stat" % self.procs[a].pid) as f:
                    if f.read().rpartition(")")[2].split()[0] == "T":
                        break
                time.sleep(0.01)
        before()
        t0 = time.time()
        for a in accounts:
            os.kill(self.procs[a].pid, signal.SIGCONT)
            self.starts.setdefault(a, []).append(t0)
        return t0

    def stop_all(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs.values():
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def memory(self):
        """Mean VmRSS and Pss (KiB) of the running agents, and their number."""
        rss, pss = [], []
        for p in self.procs.values():
            try:
                with open("/proc/%d/status" % p.pid) as f:
                    rss += [int(l.split()[1]) for l in f if l.startswith("VmRSS:")]
                with open("/proc/%d/smaps_rollup" % p.pid) as f:
                    pss += [int(l.split()[1]) for l in f if l.startswith("Pss:")]
            except OSError:
                pass
        mean = lambda v: sum(v) / len(v) if v else float("nan")
        return mean(rss), mean(pss), max(rss, default=0), len(rss)


def by_account(records, path):
    out = {}
    for r in records:
        if r["path"] == path:
            out.setdefault(account_of(r), []).append(r["time"])
    for v in out.values():
        v.sort()
    return out


def per_round(times_by_account, n, label, t0):
    """Spread and busiest 100 ms of the k-th entry of every account."""
    rounds = max((len(v) for v in times_by_account.values()), default=0)
    for k in range(rounds):
        ts = [v[k] for v in times_by_account.values() if len(v) > k]
        print("  %s %d: %3d agents, from +%.2f s to +%.2f s: spread %.2f s, "
              "busiest 100 ms %d (%.1f %% of the fleet)" % (
                  label, k + 1, len(ts), min(ts) - t0, max(ts) - t0,
                  max(ts) - min(ts), busiest(ts), 100.0 * busiest(ts) / n))


def report_steady(fleet, records, n, t0, mem):
    beats = by_account(records, USAGE_PATH)
    lookups = by_account(records, LOOKUP_PATH)
    all_beats = sorted(t for v in beats.values() for t in v)
    print("agents: %d started together; %d with heartbeats, %d heartbeats" % (
        n, len(beats), len(all_beats)))
    lk = [v[0] for v in lookups.values()]
    print("lookups: %d within %.2f s, busiest 100 ms %d" % (
        len(lk), max(lk) - min(lk), busiest(lk)))
    print("per cycle (the k-th heartbeat of every agent):")
    per_round(beats, n, "cycle", t0)
    print("per 30-s window of wall time from the first start:")
    end = max(all_beats)
    w = 0
    while t0 + w * CYCLE <= end:
        ts = [t for t in all_beats if t0 + w * CYCLE <= t < t0 + (w + 1) * CYCLE]
        if ts:
            print("  window %d (+%d..+%d s): %3d heartbeats, busiest 100 ms %d "
                  "(%.1f %% of the fleet)" % (w + 1, w * CYCLE, (w + 1) * CYCLE,
                                              len(ts), busiest(ts), 100.0 * busiest(ts) / n))
        w += 1
    # After the second cycle: from the moment every agent has sent two heartbeats.
    second = max(v[1] for v in beats.values() if len(v) > 1)
    later = [t for t in all_beats if t > second]
    if later:
        print("after every agent's second heartbeat (+%.1f s): %d heartbeats over %.1f s, "
              "busiest 100 ms %d (%.1f %% of the fleet)" % (
                  second - t0, len(later), max(later) - second, busiest(later),
                  100.0 * busiest(later) / n))
    first = [beats[a][0] - fleet.starts[a][0] for a in beats]
    gaps = [max((b - a for a, b in zip(v, v[1:])), default=0) for v in beats.values()]
    print("first heartbeat after the agent's start: median %.2f s, max %.2f s" % (
        sorted(first)[len(first) // 2], max(first)))
    print("longest gap between two heartbeats of one agent: median %.2f s, max %.2f s" % (
        sorted(gaps)[len(gaps) // 2], max(gaps)))
    print("memory per agent (%d sampled): VmRSS mean %.0f KiB (max %d), Pss mean %.0f KiB" % (
        mem[3], mem[0], mem[2], mem[1]))


def run_steady(args, fleet, standin, accounts):
    t0 = fleet.start_together(accounts)
    deadline = t0 + args.cycles * CYCLE + 5
    mem = None
    while time.time() < deadline:
        time.sleep(0.5)
        if mem is None and time.time() > t0 + 10:
            mem = fleet.memory()
        dead = [a for a, p in fleet.procs.items() if p.poll() is not None]
        if dead:
            sys.exit("fleet_bench: agent %s ended with status %d; see its log" % (
                dead[0], fleet.procs[dead[0]].returncode))
    records = standin.control("requests")
    fleet.stop_all()
    return t0, records, mem


def run_outage(args, fleet, standin, accounts):
    def refuse():
        standin.control("rules", {
            "path": LOOKUP_PATH, "status": 503, "always": True,
            "until": time.time() + args.lookup_outage,
            "envelope": {"success": False, "errors": ["Service unavailable"]}})
    t0 = fleet.start_together(accounts, refuse)
    until = t0 + args.lookup_outage
    restart_at = {}
    deadline = until + 3 * args.restart_sec + 60
    while time.time() < deadline:
        time.sleep(0.05)
        now = time.time()
        for a, p in list(fleet.procs.items()):
            if a in restart_at:
                if now >= restart_at[a]:
                    del restart_at[a]
                    fleet.start(a)
                continue
            if p.poll() is not None:
                fleet.exits.setdefault(a, []).append((now, p.returncode))
                restart_at[a] = now + args.restart_sec
        if now > until + 5 and not restart_at:
            beats = by_account(standin.control("requests"), USAGE_PATH)
            if len(beats) == len(accounts):
                break
    records = standin.control("requests")
    fleet.stop_all()
    lookups = by_account(records, LOOKUP_PATH)
    beats = by_account(records, USAGE_PATH)
    print("agents: %d; lookups refused for %d s; restarted %d s after each exit" % (
        len(accounts), args.lookup_outage, args.restart_sec))
    print("per attempt (the k-th lookup of every agent):")
    per_round(lookups, len(accounts), "attempt", t0)
    waits = [t - s for a, ex in fleet.exits.items()
             for (t, _), s in zip(ex, fleet.starts[a])]
    if waits:
        print("start to exit of a failed start: median %.2f s, max %.2f s" % (
            sorted(waits)[len(waits) // 2], max(waits)))
    first = [v[0] for v in beats.values()]
    if first:
        print("first heartbeats: %d agents, from +%.2f s to +%.2f s after the API came back, "
              "busiest 100 ms %d" % (len(first), min(first) - until, max(first) - until,
                                     busiest(first)))


def main():
    repo = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--thrum", default=os.path.join(repo, "build/thrum"))
    parser.add_argument("--agents", type=int, default=200)
    parser.add_argument("--cycles", type=int, default=4)
    parser.add_argument("--lookup-outage", type=int, default=0)
    parser.add_argument("--restart-sec", type=int, default=30)
    args = parser.parse_args()
    if not os.access(args.thrum, os.X_OK):
        sys.exit("fleet_bench: no agent at %s (build the target thrum)" % args.thrum)

    print("machine: %d cores, load average %.2f %.2f %.2f at the start" % (
        (os.cpu_count() or 0,) + os.getloadavg()))
    standin = Standin(repo)
    scratch = tempfile.mkdtemp(prefix="fleet-bench-")
    accounts = ["fleet-%03d" % (i + 1) for i in range(args.agents)]
    fleet = Fleet(args, standin, scratch, NotifySink() if args.lookup_outage else None)
    try:
        if args.lookup_outage:
            run_outage(args, fleet, standin, accounts)
        else:
            t0, records, mem = run_steady(args, fleet, standin, accounts)
            report_steady(fleet, records, len(accounts), t0, mem)
    finally:
        fleet.stop_all()
        standin.stop()
        subprocess.run(["rm", "-rf", scratch], check=False)
    print("load average %.2f %.2f %.2f at the end" % os.getloadavg())


if __name__ == "__main__":
    main()
