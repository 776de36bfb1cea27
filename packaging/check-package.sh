#!/usr/bin/env bash
# Makes the Debian package in an already built tree and checks it: lintian, the
# package's files and control data, and the systemd unit.
#
#   packaging/check-package.sh BUILD_DIR
#
# Builds nothing itself (cpack only reinstalls what the build made). Exits
# non-zero on the first failed check.
set -euo pipefail

build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "check-package: FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step "cpack -G DEB"
cd "$build"
rm -f thrum_*.deb
cpack -G DEB
debs=(thrum_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one thrum_*.deb in $build"
deb=$build/${debs[0]}
echo "package: $deb"

step "lintian"
# Errors fail the check; warnings and notes are shown.
lintian --fail-on error --display-info "$deb" || fail "lintian reported errors"

step "control data"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = thrum ] || fail "package name is $(field Package)"
[ "$(field Section)" = admin ] || fail "section is $(field Section)"
[ "$(field Priority)" = optional ] || fail "priority is $(field Priority)"
changelog_version=$(sed -n '1s/^thrum (\([^)]*\)).*/\1/p' "$here/debian/changelog")
[ "$(field Version)" = "$changelog_version" ] ||
  fail "version $(field Version) is not the changelog's $changelog_version"
depends=$(field Depends)
if grep -qx 'THRUM_STATIC:BOOL=ON' CMakeCache.txt; then
  # The static build's binaries need no library package.
  [ "$depends" = "adduser, ca-certificates" ] || fail "Depends of the static build: $depends"
else
  for dep in adduser ca-certificates libc6; do
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
  done
fi
dpkg-deb --ctrl-tarfile "$deb" | tar -tv >"$work/control.txt"
for script in postinst prerm postrm; do
  grep -Eq "^-rwxr-xr-x .* \./$script$" "$work/control.txt" ||
    fail "maintainer script $script missing or not 0755"
done
if grep -q '\./conffiles$' "$work/control.txt"; then
  fail "the package declares conffiles; it must ship no configuration"
fi

step "files"
dpkg-deb -c "$deb" >"$work/files.txt"
expect() { # MODE PATH
  grep -Eq "^$1 root/root +[0-9]+ [0-9-]+ [0-9:]+ \.$2$" "$work/files.txt" ||
    fail "missing or wrong mode/owner (want $1 root/root): $2"
}
expect -rwxr-xr-x /usr/bin/thrum
expect -rwxr-xr-x /usr/bin/thrum-check
expect -rw-r--r-- /lib/systemd/system/thrum.service
expect -rw-r--r-- /usr/share/man/man1/thrum.1.gz
expect -rw-r--r-- /usr/share/man/man1/thrum-check.1.gz
expect -rw-r--r-- /usr/share/doc/thrum/copyright
expect -rw-r--r-- /usr/share/doc/thrum/changelog.Debian.gz
for ext in json toml yaml properties hcl env ini; do
  expect -rw-r--r-- "/usr/share/doc/thrum/examples/thrum.$ext"
done
expect -rw-r--r-- /usr/share/doc/thrum/examples/textfile.conf
expect -rw-r--r-- /usr/share/doc/thrum/examples/thrum-alerts.yml
expect drwxr-xr-x /etc/vantrel/
expect drwxr-xr-x /var/lib/thrum/
# /etc holds the empty /etc/vantrel and nothing else: the administrator's files
# are never the package's.
etc_entries=$(awk '{print $6}' "$work/files.txt" | grep '^\./etc/.' || true)
[ "$etc_entries" = "./etc/vantrel/" ] || fail "unexpected entries under /etc: $etc_entries"
if awk '{print $1}' "$work/files.txt" | grep -q '[sS]'; then
  fail "setuid or setgid entries: $(awk '$1 ~ /[sS]/' "$work/files.txt")"
fi
if awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$work/files.txt" | grep -q .; then
  fail "directories not 0755: $(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$work/files.txt")"
fi
if awk '$1 ~ /^-/ && $1 != "-rw-r--r--" && $6 !~ /^\.\/usr\/bin\//' "$work/files.txt" | grep -q .; then
  fail "files not 0644: $(awk '$1 ~ /^-/ && $1 != "-rw-r--r--" && $6 !~ /^\.\/usr\/bin\//' "$work/files.txt")"
fi

step "systemd unit"
root=$work/root
dpkg-deb -x "$deb" "$root"
unit=$root/lib/systemd/system/thrum.service
# The sandbox must leave the agent the whole process table and /proc figures.
# (PrivateUsers= does not hide them: other users' processes show as nobody's,
# command lines included; the booted-systemd test checks that they match.)
for option in ProtectProc ProcSubset PrivatePIDs; do
  if grep -Eq "^$option=" "$unit"; then
    fail "$option= hides other processes or /proc files from the agent"
  fi
done
# The agent must never stay down: restarted whatever the way it ended, with no
# start limit, and reloadable in place.
for setting in StartLimitIntervalSec=0 Restart=always 'ExecReload=/bin/kill -HUP $MAINPID'; do
  grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -q '^StartLimitBurst=' "$unit" && fail "StartLimitBurst= is set: no start limit wanted"

# verify needs the binary named by ExecStart and runs man for Documentation=:
# point both at the package's own files.
mkdir -p "$work/verify"
sed "s|^ExecStart=/usr/bin/thrum|ExecStart=$root/usr/bin/thrum|" "$unit" >"$work/verify/thrum.service"
if ! MANPATH=$root/usr/share/man systemd-analyze verify "$work/verify/thrum.service" \
  >"$work/verify.txt" 2>&1 || grep -q . "$work/verify.txt"; then
  cat "$work/verify.txt" >&2
  fail "systemd-analyze verify"
fi
echo "systemd-analyze verify: no findings"

step "systemd-analyze security"
# The offline analysis needs no running systemd. The exposure must stay at or
# below 1.3 (13 on the command's scale of 100); it is 1.2.
if systemd-analyze security --offline=true --threshold=13 "$work/verify/thrum.service" \
  >"$work/security.txt" 2>&1; then
  grep -E '^→|Overall exposure' "$work/security.txt" || true
else
  cat "$work/security.txt"
  if grep -q 'Overall exposure' "$work/security.txt"; then
    fail "the unit's exposure rose above 1.3"
  fi
  echo "systemd-analyze security does not work here; skipped"
fi

echo "check-package: OK: $deb"
