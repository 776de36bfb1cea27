#!/usr/bin/env bash
# Checks the package of the static build on the systems it is made for:
#  - thrum and thrum-check are static (no interpreter, no shared library);
#  - thrum-check runs in a root that holds nothing but busybox and a CA bundle,
#    and reports that bundle as its trust store and the bundled libraries; the
#    binaries of another architecture (arm64) run there under qemu user
#    emulation, which is placed in the root;
#  - the .deb installs, runs and purges in fresh Debian 11, 12 and 13 roots
#    (this machine's architecture only).
#
#   packaging/static-test.sh PACKAGE.deb [SUITE...]   # default: bullseye bookworm trixie
#
# The Debian roots are made once with mmdebstrap from the mirrors this machine's
# apt uses, and kept in ${XDG_CACHE_HOME:-$HOME/.cache}/thrum/. Needs root;
# exits 77 (skipped) without it.
set -euo pipefail

deb=$(realpath "${1:?usage: static-test.sh PACKAGE.deb [SUITE...]}")
shift
[ $# -gt 0 ] || set -- bullseye bookworm trixie
[ -f "$deb" ] || { echo "static-test: no such package: $deb" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "static-test: skipped: needs root"
  exit 77
fi
arch=$(dpkg-deb -f "$deb" Architecture)
runs_here=no
[ "$arch" = "$(dpkg --print-architecture)" ] && runs_here=yes

fail() { echo "static-test: FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
now() { date +%s; }
chroot=$(command -v chroot)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/pkg"

step "static binaries"
for bin in thrum thrum-check; do
  desc=$(file -b "$scratch/pkg/usr/bin/$bin")
  echo "$bin: $desc"
  case "$desc" in
    *"static-pie linked"* | *"statically linked"*) ;;
    *) fail "$bin is not static: $desc" ;;
  esac
  if readelf -l "$scratch/pkg/usr/bin/$bin" | grep -q 'INTERP'; then
    fail "$bin asks for a program interpreter"
  fi
  if readelf -d "$scratch/pkg/usr/bin/$bin" | grep -q 'NEEDED'; then
    fail "$bin needs shared libraries: $(readelf -d "$scratch/pkg/usr/bin/$bin" | grep NEEDED)"
  fi
done
[ -s "$scratch/pkg/usr/share/doc/thrum/bundled-versions" ] || fail "no bundled-versions file"
# The licence of every source package the bundled libraries come from.
for src in $(awk '!/^#/ { print $2 }' "$scratch/pkg/usr/share/doc/thrum/bundled-versions" | sort -u); do
  [ -s "$scratch/pkg/usr/share/doc/thrum/bundled-licenses/$src" ] || fail "no licence of $src in bundled-licenses"
done
depends=$(dpkg-deb -f "$deb" Depends)
[ "$depends" = "adduser, ca-certificates" ] || fail "Depends is \"$depends\""

# The tarball scripts/package wrote beside the .deb: its sums hold, and its
# binaries are the package's.
version=$(dpkg-deb -f "$deb" Version)
tarball=$(dirname "$deb")/thrum-${version%-*}-linux-$arch.tar.gz
if [ -f "$tarball" ]; then
  step "tarball $(basename "$tarball")"
  mkdir "$scratch/tar"
  tar -C "$scratch/tar" -xzf "$tarball"
  (cd "$scratch/tar/thrum-${version%-*}-linux-$arch" && sha256sum --quiet -c SHA256SUMS) ||
    fail "SHA256SUMS does not hold"
  for bin in thrum thrum-check; do
    cmp -s "$scratch/tar/thrum-${version%-*}-linux-$arch/usr/bin/$bin" "$scratch/pkg/usr/bin/$bin" ||
      fail "the tarball's $bin is not the package's"
  done
fi

step "thrum-check in a root with only busybox and a CA bundle"
box=$scratch/busybox
mkdir -p "$box/bin" "$box/etc/ssl" "$box/tmp" "$box/proc"
cp /bin/busybox "$box/bin/busybox"
ln -s busybox "$box/bin/sh"
cp /etc/ssl/certs/ca-certificates.crt "$box/etc/ssl/cert.pem"
cp "$scratch/pkg/usr/bin/thrum-check" "$scratch/pkg/usr/bin/thrum" "$box/bin/"
printf 'process:\n  condition: "^busybox"\n' >"$box/etc/thrum.yaml"
# A binary of another architecture runs under qemu user emulation, itself run
# inside the root: the emulator and the libraries it loads lie in /qemu, and
# the program's own file opens land in the root as a native one's do (qemu's
# -L would fall back to this machine's files where the root has none).
emulate=()
if [ "$runs_here" = no ]; then
  case "$arch" in
    arm64) qemu=$(command -v qemu-aarch64) || fail "no qemu-aarch64 (scripts/install-deps arm64)" ;;
    *) fail "no emulator for $arch binaries" ;;
  esac
  mkdir -p "$box/qemu"
  cp "$qemu" "$box/qemu/"
  loader=$(readelf -l "$qemu" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  for lib in "$loader" $(ldd "$qemu" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'); do
    cp -L "$lib" "$box/qemu/"
  done
  emulate=("/qemu/${loader##*/}" --library-path /qemu "/qemu/${qemu##*/}")
  echo "under $(basename "$qemu") $("$qemu" --version | head -n1 | sed 's/.*version //')"
fi
# Status 0 or 1: the report is made either way (1: thrum start would not start).
status=0
unshare --mount --pid --fork --mount-proc="$box/proc" \
  env -i PATH=/bin HOME=/tmp "$chroot" "$box" "${emulate[@]}" /bin/thrum-check \
  --config /etc/thrum.yaml >"$scratch/check.txt" 2>&1 || status=$?
cat "$scratch/check.txt"
[ "$status" -le 1 ] || fail "thrum-check exited $status in the busybox root"
grep -q '^  trust store  /etc/ssl/cert.pem$' "$scratch/check.txt" ||
  fail "thrum-check does not show /etc/ssl/cert.pem as the trust store"
grep -Eq '^  bundled +libcurl +curl ' "$scratch/check.txt" ||
  fail "thrum-check does not list the bundled libcurl"
env -i PATH=/bin HOME=/tmp "$chroot" "$box" "${emulate[@]}" /bin/thrum help \
  >"$scratch/help.txt" 2>&1 || fail "thrum help: $(cat "$scratch/help.txt")"

if [ "$runs_here" = no ]; then
  echo "static-test: ok (the $arch package is not installed on this machine)"
  exit 0
fi

# The root of a Debian suite with what the package depends on, from cache.
debian_root() { # SUITE -> sets tarball
  local suite=$1 cache=${XDG_CACHE_HOME:-$HOME/.cache}/thrum mirror started
  mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' \
    'Origin: Debian' | awk '$2 !~ /-/ && $1 !~ /security/ { print $1; exit }')
  [ -n "$mirror" ] || fail "apt has no Debian archive configured"
  tarball=$cache/debian-$suite-minbase-$(echo "$mirror" | sha256sum | cut -c1-12).tar
  [ -s "$tarball" ] && return 0
  mkdir -p "$cache"
  started=$(now)
  if ! mmdebstrap --quiet --format=tar --variant=minbase --include=adduser,ca-certificates,systemd \
    "$suite" "$tarball.part" "deb $mirror $suite main" >"$cache/mmdebstrap-$suite.log" 2>&1; then
    rm -f "$tarball.part"
    fail "mmdebstrap cannot make the $suite root: $(tail -n 1 "$cache/mmdebstrap-$suite.log")"
  fi
  mv "$tarball.part" "$tarball"
  echo "$suite root made in $(($(now) - started)) s (kept as $tarball)"
}

for suite in "$@"; do
  step "install, run and purge on Debian $suite"
  debian_root "$suite"
  root=$scratch/root-$suite
  mkdir -p "$root"
  tar -C "$root" -xf "$tarball"
  cp "$deb" "$root/tmp/thrum.deb"
  cat >"$root/tmp/steps.sh" <<'STEPS'
set -eu
fail() { echo "static-test: FAIL: $*" >&2; exit 1; }
dpkg -i /tmp/thrum.deb >/tmp/dpkg.txt 2>&1 || { cat /tmp/dpkg.txt; fail "dpkg -i"; }
getent passwd thrum >/dev/null || fail "user thrum not created"
thrum help >/dev/null || fail "thrum help"
printf 'process:\n  condition: "^sh"\n' >/etc/vantrel/thrum.yaml
status=0
thrum-check >/tmp/check.txt 2>&1 || status=$?
[ "$status" -le 1 ] || { cat /tmp/check.txt; fail "thrum-check exited $status"; }
grep -q '^  trust store  /etc/ssl/certs ' /tmp/check.txt || { cat /tmp/check.txt; fail "trust store"; }
SYSTEMD_COLORS=0 systemd-analyze verify --man=no /lib/systemd/system/thrum.service \
  >/tmp/verify.txt 2>&1 || true
rm /etc/vantrel/thrum.yaml
dpkg --purge thrum >/tmp/dpkg.txt 2>&1 || { cat /tmp/dpkg.txt; fail "dpkg --purge"; }
[ ! -e /usr/bin/thrum ] || fail "/usr/bin/thrum left after purge"
! getent passwd thrum >/dev/null || echo "(the thrum user stays after purge, as Debian's policy has it)"
echo "$(. /etc/os-release && echo "$PRETTY_NAME"): installed, ran, purged"
STEPS
  # systemd-analyze needs the cgroup tree: /sys is bound into the root, in the
  # private mount namespace only.
  unshare --mount --pid --fork --mount-proc="$root/proc" sh -c 'mount --rbind /sys "$1/sys" &&
    exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$2" "$1" /bin/sh /tmp/steps.sh' \
    _ "$root" "$chroot" ||
    fail "on Debian $suite"
  # The unit loads without a warning; Debian 11's systemd 247 only ignores
  # PrivateIPC= (new in 248). Not the unit's: the chroot has no cgroup of its
  # own, and a minbase root has no /bin/kill (procps).
  allowed="^$|Couldn't move remaining userspace processes|Command /bin/kill is not executable"
  [ "$suite" = bullseye ] && allowed+="|Unknown key name 'PrivateIPC' in section 'Service', ignoring"
  if grep -Ev -- "$allowed" "$root/tmp/verify.txt" | grep .; then
    fail "systemd-analyze verify on Debian $suite: the lines above"
  fi
  [ "$suite" != bullseye ] || grep -q PrivateIPC "$root/tmp/verify.txt" ||
    fail "Debian 11's systemd-analyze no longer warns about PrivateIPC=: update README.md"
  sed 's/^/systemd-analyze: /' "$root/tmp/verify.txt"
  rm -rf "$root"
done
echo "static-test: ok"
