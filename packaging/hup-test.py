#!/usr/bin/env python3
"""A SIGHUP right after the agent's exec must not end it.

SIGHUP is the agent's reload; its default action ends a process. The static
agent blocks it with its first instructions (src/static/entry.cc), so a reload
sent right after a start waits, pending, for the signal thread. A dynamic agent
cannot: the dynamic loader maps and relocates its libraries first, for
milliseconds.

    packaging/hup-test.py THRUM [RUNS]      # default 50 runs

Each run spawns `THRUM start` against a closed port (the lookup fails and the
agent ends with status 1, or reloads first and then does), sends SIGHUP
DELAY_MS after the spawn returned (the exec has begun by then), and waits for
the end. It fails if any run ends by the signal. It also prints, without
judging them, the runs ended by a SIGHUP sent at once after the spawn: that
one can land in the kernel's own exec, before any instruction of the program
runs, or while a busy machine has not yet run the new program at all.
"""

import os
import signal
import subprocess
import sys
import time

DELAY_MS = 10  # the dynamic loader's start alone takes 8-20 ms
BOUND_S = 60


def killed_by_hup(binary, runs, delay_ms):
    env = {"PATH": "/usr/bin:/bin", "HOME": "/", "THRUM_APIURL": "http://127.0.0.1:1",
           "THRUM_RULEHOSTNAME": "hup-test", "THRUM_ACCOUNTID": "hup-test",
           "THRUM_PROCESS_CONDITION": "hup-test"}
    killed = 0
    for _ in range(runs):
        agent = subprocess.Popen([binary, "start"], env=env, cwd="/", stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + delay_ms / 1000
        while time.monotonic() < deadline:
            pass
        os.kill(agent.pid, signal.SIGHUP)
        try:
            status = agent.wait(timeout=BOUND_S)
        except subprocess.TimeoutExpired:
            agent.kill()
            agent.wait()
            sys.exit(f"hup-test: FAIL: the agent did not end within {BOUND_S} s")
        if status == -signal.SIGHUP:
            killed += 1
    return killed


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: hup-test.py THRUM [RUNS]")
    binary = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 50
    at_once = killed_by_hup(binary, runs, 0)
    print(f"hup-test: SIGHUP at once after the spawn: {at_once} of {runs} runs ended by it")
    later = killed_by_hup(binary, runs, DELAY_MS)
    print(f"hup-test: SIGHUP {DELAY_MS} ms after the spawn: {later} of {runs} runs ended by it")
    if later:
        sys.exit(f"hup-test: FAIL: a SIGHUP {DELAY_MS} ms after the start ended the agent")


if __name__ == "__main__":
    main()
