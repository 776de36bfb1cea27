#!/usr/bin/python3
"""Checks the example Kubernetes and compose manifests in packaging/.

Each must parse as YAML and keep what the agent needs and nothing more: the
host's PID namespace (without it the agent sees only its own process), a
non-root user, no capabilities, a read-only root, all six THRUM_* settings, and
(for the DaemonSet) resource requests and limits that fit the agent's measured
memory charge of about 26 MiB (bench/agent/footprint.sh: its private memory and
the page cache of its binary and libraries, read first on a cold cache).

    packaging/check-manifests.py
"""

import os
import re
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = {"THRUM_APIURL", "THRUM_RULEHOSTNAME", "THRUM_ACCOUNTID",
            "THRUM_METRICS_MEMORY", "THRUM_METRICS_CPU", "THRUM_PROCESS_CONDITION"}
CHARGE_MIB = 26
UNITS = {"Ki": 1 / 1024, "Mi": 1, "Gi": 1024, "k": 1e3 / 2**20, "M": 1e6 / 2**20,
         "G": 1e9 / 2**20, "": 1 / 2**20}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def mib(quantity):
    """A Kubernetes memory quantity such as "64Mi" in MiB."""
    m = re.fullmatch(r"(\d+)(Ki|Mi|Gi|k|M|G|)", str(quantity))
    if not m:
        raise ValueError("not a memory quantity: %r" % quantity)
    return int(m.group(1)) * UNITS[m.group(2)]


def load(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def check_daemonset():
    docs = load("kubernetes/daemonset.yaml")
    by_kind = {d.get("kind"): d for d in docs}
    check(set(by_kind) == {"ConfigMap", "DaemonSet"},
          "daemonset.yaml: expected a ConfigMap and a DaemonSet, got %s" % sorted(by_kind))
    config_map, daemon_set = by_kind.get("ConfigMap", {}), by_kind.get("DaemonSet", {})
    check(set(config_map.get("data", {})) == SETTINGS,
          "ConfigMap: data must hold exactly the six settings, has %s"
          % sorted(config_map.get("data", {})))
    check(all(isinstance(v, str) for v in config_map.get("data", {}).values()),
          "ConfigMap: every value must be a string")

    spec = daemon_set.get("spec", {})
    template = spec.get("template", {})
    check(spec.get("selector", {}).get("matchLabels", {}).items()
          <= template.get("metadata", {}).get("labels", {}).items(),
          "DaemonSet: the selector does not match the pod's labels")
    pod = template.get("spec", {})
    check(pod.get("hostPID") is True, "DaemonSet: hostPID must be true")
    for key in ("hostNetwork", "hostIPC"):
        check(not pod.get(key), "DaemonSet: %s is not needed" % key)
    check(pod.get("automountServiceAccountToken") is False,
          "DaemonSet: the agent needs no service account token")
    pod_sc = pod.get("securityContext", {})
    check(pod_sc.get("runAsNonRoot") is True, "DaemonSet: runAsNonRoot must be true")
    check(isinstance(pod_sc.get("runAsUser"), int) and pod_sc["runAsUser"] > 0,
          "DaemonSet: runAsUser must be a non-root uid")
    containers = pod.get("containers", [])
    check(len(containers) == 1, "DaemonSet: expected one container")
    for c in containers:
        sc = c.get("securityContext", {})
        check(sc.get("readOnlyRootFilesystem") is True,
              "container: readOnlyRootFilesystem must be true")
        check(sc.get("allowPrivilegeEscalation") is False,
              "container: allowPrivilegeEscalation must be false")
        check(not sc.get("privileged"), "container: must not be privileged")
        caps = sc.get("capabilities", {})
        check(caps.get("drop") == ["ALL"] and not caps.get("add"),
              "container: capabilities must drop ALL and add none")
        refs = [e.get("configMapRef", {}).get("name") for e in c.get("envFrom", [])]
        check(config_map.get("metadata", {}).get("name") in refs,
              "container: the settings' ConfigMap is not in envFrom")
        resources = c.get("resources", {})
        try:
            request = mib(resources["requests"]["memory"])
            limit = mib(resources["limits"]["memory"])
            check(CHARGE_MIB < request <= limit,
                  "container: the memory request must exceed %d MiB and not the limit"
                  % CHARGE_MIB)
            check(limit >= 2 * CHARGE_MIB,
                  "container: the memory limit leaves no room above %d MiB" % CHARGE_MIB)
            check("cpu" in resources["requests"] and "cpu" in resources["limits"],
                  "container: no CPU request or limit")
        except (KeyError, TypeError, ValueError) as e:
            failures.append("container: resources: %s" % e)


def check_compose():
    (doc,) = load("compose.yaml")
    services = doc.get("services", {})
    check(len(services) == 1, "compose.yaml: expected one service")
    for name, s in services.items():
        check(s.get("pid") == "host", "compose %s: pid must be host" % name)
        user = str(s.get("user", "0")).split(":")[0]
        check(user.isdigit() and int(user) > 0, "compose %s: user must be a non-root uid" % name)
        check(s.get("read_only") is True, "compose %s: read_only must be true" % name)
        check(s.get("cap_drop") == ["ALL"] and not s.get("cap_add"),
              "compose %s: cap_drop must be ALL, cap_add empty" % name)
        check(not s.get("privileged"), "compose %s: must not be privileged" % name)
        check(set(s.get("environment", {})) == SETTINGS,
              "compose %s: environment must hold exactly the six settings" % name)


def main():
    for step in (check_daemonset, check_compose):
        try:
            step()
        except (OSError, yaml.YAMLError, ValueError) as e:
            failures.append("%s: %s" % (step.__name__, e))
    for f in failures:
        print("check-manifests: FAIL: %s" % f, file=sys.stderr)
    if failures:
        return 1
    print("check-manifests: OK: kubernetes/daemonset.yaml, compose.yaml")
    return 0


if __name__ == "__main__":
    sys.exit(main())
