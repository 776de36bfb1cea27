#!/usr/bin/env bash
# Installs, upgrades, removes and purges the Debian package in a throwaway copy
# of this system and checks what the maintainer scripts and dpkg leave behind:
# the thrum system user, the empty /etc/vantrel, a service that is not enabled
# by the install, and an administrator's configuration that survives upgrade,
# removal and purge.
#
#   packaging/install-test.sh PACKAGE.deb
#
# The copy is an overlay over / in a private mount namespace, so nothing is
# installed on this machine. Needs root and overlayfs; exits 77 (skipped) when
# either is missing.
set -euo pipefail

deb=$(realpath "${1:?usage: install-test.sh PACKAGE.deb}")
[ -f "$deb" ] || { echo "install-test: no such package: $deb" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "install-test: skipped: needs root"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$deb" "$scratch/thrum.deb"

# Runs in the chroot, with the package at /tmp/thrum.deb.
cat >"$scratch/steps.sh" <<'STEPS'
set -euo pipefail
fail() { echo "install-test: FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
quiet() { "$@" >/tmp/out.txt 2>&1 || { cat /tmp/out.txt >&2; fail "$*"; }; }
wants=/etc/systemd/system/multi-user.target.wants/thrum.service
had_user=no
getent passwd thrum >/dev/null && had_user=yes

step "install"
quiet dpkg -i /tmp/thrum.deb
[ -x /usr/bin/thrum ] || fail "/usr/bin/thrum not installed"
[ -f /lib/systemd/system/thrum.service ] || fail "unit not installed"
[ -d /etc/vantrel ] || fail "/etc/vantrel not created"
[ -z "$(ls -A /etc/vantrel)" ] || fail "/etc/vantrel is not empty: $(ls -A /etc/vantrel)"
[ -z "$(dpkg-query -W -f='${Conffiles}' thrum)" ] || fail "the package has conffiles"
getent group thrum >/dev/null || fail "group thrum not created"
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd thrum) || fail "user thrum not created"
if [ "$had_user" = no ]; then
  [ "$uid" -lt 1000 ] || fail "thrum is not a system user (uid $uid)"
  [ "$home" = /var/lib/thrum ] || fail "thrum's home is $home"
  [ "$shell" = /usr/sbin/nologin ] || fail "thrum's shell is $shell"
  [ "$gid" = "$(getent group thrum | cut -d: -f3)" ] || fail "thrum's group is not thrum"
fi
[ -d /var/lib/thrum ] || fail "/var/lib/thrum not created"
[ ! -e "$wants" ] || fail "the install enabled the service"

step "the administrator configures and enables the service"
printf 'ruleHostName = "shop-7.example.com"\n[process]\ncondition = "^java"\n' >/etc/vantrel/thrum.toml
printf 'ruleHostName = "from-vantrel"\n' >/etc/vantrel/vantrel.toml
printf 'THRUM_ACCOUNTID=acc-123\n' >/etc/default/thrum
chmod 0600 /etc/vantrel/thrum.toml
sums() { sha256sum /etc/vantrel/thrum.toml /etc/vantrel/vantrel.toml /etc/default/thrum; stat -c '%a %U %n' /etc/vantrel/thrum.toml; }
before=$(sums)
quiet systemctl enable thrum.service
[ -L "$wants" ] || fail "systemctl enable made no symlink"

step "upgrade (reinstall)"
quiet dpkg -i /tmp/thrum.deb
[ "$(sums)" = "$before" ] || fail "the upgrade changed the configuration"
[ -L "$wants" ] || fail "the upgrade disabled the service"

step "remove"
quiet dpkg -r thrum
[ ! -e /usr/bin/thrum ] || fail "/usr/bin/thrum left after remove"
[ "$(sums)" = "$before" ] || fail "remove changed the configuration"
getent passwd thrum >/dev/null || fail "remove deleted the user"

step "purge"
quiet dpkg -P thrum
[ "$(sums)" = "$before" ] || fail "purge changed the configuration"
getent passwd thrum >/dev/null || fail "purge deleted the user"
[ ! -e /lib/systemd/system/thrum.service ] || fail "unit left after purge"
[ ! -e /etc/systemd/system/thrum.service ] || fail "mask left after purge"

step "reinstall over the kept user, purge without configuration"
rm /etc/vantrel/thrum.toml /etc/vantrel/vantrel.toml /etc/default/thrum
quiet dpkg -i /tmp/thrum.deb
[ -d /var/lib/thrum ] || fail "/var/lib/thrum not created on reinstall"
quiet dpkg -P thrum
[ ! -e /etc/vantrel ] || fail "empty /etc/vantrel left after purge"
[ ! -e /var/lib/thrum ] || fail "empty /var/lib/thrum left after purge"
echo "install-test: OK"
STEPS

rc=0
unshare --mount --propagation private --fork bash -euo pipefail -c '
  s=$1
  mkdir "$s/upper" "$s/work" "$s/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$s/upper,workdir=$s/work" "$s/root" ||
    exit 77
  mount -t proc proc "$s/root/proc"
  mount --rbind /dev "$s/root/dev"
  mount -t tmpfs tmpfs "$s/root/run"
  mount -t tmpfs tmpfs "$s/root/tmp"
  cp "$s/thrum.deb" "$s/steps.sh" "$s/root/tmp/"
  exec chroot "$s/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    bash /tmp/steps.sh
' _ "$scratch" || rc=$?
[ $rc -ne 77 ] || echo "install-test: skipped: no overlayfs here"
exit $rc
