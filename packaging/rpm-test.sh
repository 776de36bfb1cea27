#!/usr/bin/env bash
# Checks the RPM package: rpmlint reports no error, and `rpm --root` installs it
# into a scratch root (a Debian root: no RPM distribution can be made here), runs
# its scriptlets (the thrum user and group, no automatic start) and erases it.
#
#   packaging/rpm-test.sh PACKAGE.rpm
#
# A package of another architecture (aarch64) is installed all the same
# (--ignorearch; its scriptlets run with this machine's shell and tools), and
# its binary is run under qemu user emulation.
#
# The scratch root is the Debian 12 root of packaging/static-test.sh, made once
# and kept in ${XDG_CACHE_HOME:-$HOME/.cache}/thrum/. Needs root; exits 77
# (skipped) without it.
set -euo pipefail

rpm=$(realpath "${1:?usage: rpm-test.sh PACKAGE.rpm}")
[ -f "$rpm" ] || { echo "rpm-test: no such package: $rpm" >&2; exit 2; }
fail() { echo "rpm-test: FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "rpmlint"
# Warnings are shown; errors fail the check.
lint=$(rpmlint --config "$(dirname "$0")/rpm/rpmlint.toml" "$rpm" 2>&1) || true
printf '%s\n' "$lint"
grep -Eq '(^| )0 errors' <<<"$lint" || fail "rpmlint reported errors"

step "files"
files=$(rpm -qlp "$rpm" 2>/dev/null)
for f in /usr/bin/thrum /usr/bin/thrum-check /usr/lib/systemd/system/thrum.service \
  /usr/share/man/man1/thrum.1.gz /usr/share/man/man1/thrum-check.1.gz \
  /usr/share/doc/thrum/bundled-versions /usr/share/doc/thrum/examples/thrum.toml \
  /etc/vantrel /var/lib/thrum; do
  grep -qx "$f" <<<"$files" || fail "$f is not in the package"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "rpm-test: skipped: installing into a scratch root needs root"
  exit 77
fi
# The root of packaging/static-test.sh, made by it when missing.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/thrum
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' \
  'Origin: Debian' | awk '$2 !~ /-/ && $1 !~ /security/ { print $1; exit }')
tarball=$cache/debian-bookworm-minbase-$(echo "$mirror" | sha256sum | cut -c1-12).tar
if [ ! -s "$tarball" ]; then
  echo "rpm-test: skipped: no cached Debian 12 root (packaging/static-test.sh makes it)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root"
tar -C "$root" -xf "$tarball"

rpm_arch=$(rpm -qp --qf '%{ARCH}' "$rpm" 2>/dev/null)
ignorearch=()
if [ "$rpm_arch" != "$(uname -m)" ]; then
  ignorearch=(--ignorearch)
  qemu=$(command -v "qemu-$rpm_arch") || fail "no qemu-$rpm_arch to run the $rpm_arch binary"
fi

step "rpm --root: install"
rpm --root "$root" --initdb
# The root's own packages are dpkg's, unknown to its new RPM database.
rpm --root "$root" --nodeps "${ignorearch[@]}" -i "$rpm" || fail "rpm -i"
[ -x "$root/usr/bin/thrum" ] || fail "/usr/bin/thrum not installed"
[ -f "$root/usr/lib/systemd/system/thrum.service" ] || fail "unit not installed"
[ -d "$root/etc/vantrel" ] && [ -z "$(ls -A "$root/etc/vantrel")" ] || fail "/etc/vantrel not empty"
IFS=: read -r _ _ uid gid _ home shell < <(grep '^thrum:' "$root/etc/passwd") ||
  fail "user thrum not created"
[ "$uid" -lt 1000 ] || fail "thrum is not a system user (uid $uid)"
[ "$home" = /var/lib/thrum ] || fail "thrum's home is $home"
[ "$shell" = /sbin/nologin ] || fail "thrum's shell is $shell"
[ "$gid" = "$(grep '^thrum:' "$root/etc/group" | cut -d: -f3)" ] || fail "thrum's group"
if [ -n "$(find "$root/etc/systemd/system" -name thrum.service 2>/dev/null)" ]; then
  fail "the install enabled the service"
fi
if [ ${#ignorearch[@]} -eq 0 ]; then
  chroot "$root" /usr/bin/thrum help >/dev/null || fail "thrum help in the root"
else
  "$qemu" "$root/usr/bin/thrum" help >/dev/null || fail "thrum help under $qemu"
fi

step "rpm --root: erase"
echo 'apiURL = "https://api.example.com"' >"$root/etc/vantrel/thrum.toml"
rpm --root "$root" --nodeps -e thrum || fail "rpm -e"
[ ! -e "$root/usr/bin/thrum" ] || fail "/usr/bin/thrum left after erase"
[ -f "$root/etc/vantrel/thrum.toml" ] || fail "the erase removed the configuration"
grep -q '^thrum:' "$root/etc/passwd" || fail "the erase removed the thrum user"
echo "rpm-test: ok"
