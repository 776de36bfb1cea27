#!/usr/bin/env bash
# Builds the agent's container image with podman, offline and without a base
# image, and prints its size.
#
#   packaging/container/build-image.sh [BINARY [TAG]]
#
# BINARY (default build/thrum) is copied stripped. A static binary (the
# packages' one, from scripts/package) goes in with the CA bundle only: the
# agent reads the bundle when no hashed roots lie beside it. A dynamic one takes
# the shared libraries the dynamic loader resolves for it on this machine (ldd),
# copied to the same paths, with the loader itself, and the bundle's hashed
# directory. The roots come from this machine's ca-certificates. TAG defaults
# to thrum:<version>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

binary=$(realpath "${1:-$repo/build/thrum}")
version=$(sed -n 's/^project(thrum VERSION \([^ )]*\).*/\1/p' "$repo/CMakeLists.txt")
tag=${2:-thrum:$version}
bundle=/etc/ssl/certs/ca-certificates.crt
# The image's user and group id, as the Containerfile's USER says.
uid=$(sed -n 's/^USER \([0-9]*\):.*/\1/p' "$here/Containerfile")
[ -x "$binary" ] || { echo "build-image: not executable: $binary" >&2; exit 2; }
[ -f "$bundle" ] || { echo "build-image: no CA bundle at $bundle (ca-certificates)" >&2; exit 2; }

context=$(mktemp -d)
trap 'rm -rf "$context"' EXIT
root=$context/root
mkdir -p "$root/usr/bin" "$root/etc/ssl/certs" "$root/etc/vantrel" "$root/var/lib/thrum"
strip -o "$root/usr/bin/thrum" "$binary"
chmod 0755 "$root/usr/bin/thrum"

libraries=
if readelf -l "$binary" | grep -q INTERP; then
  # ldd prints "libfoo.so.1 => /path/libfoo.so.1 (0x...)" for each library and
  # "/path/ld-linux....so.2 (0x...)" for the loader; the vDSO has no path.
  libraries=$(ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
  [ -n "$libraries" ] || { echo "build-image: ldd found no libraries for $binary" >&2; exit 1; }
  if ldd "$binary" | grep -q 'not found'; then
    echo "build-image: libraries missing: $(ldd "$binary" | grep 'not found')" >&2
    exit 1
  fi
  for lib in $libraries; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
fi
cp -L "$bundle" "$root$bundle"
# The dynamic build's libcurl looks the roots up in the hashed directory.
if [ -n "$libraries" ]; then
  hashed=$(find /etc/ssl/certs -maxdepth 1 -regextype posix-extended -regex '.*/[0-9a-f]{8}\.[0-9]+')
  [ -n "$hashed" ] || { echo "build-image: no hashed certificates in /etc/ssl/certs" >&2; exit 2; }
  for cert in $hashed; do
    cp -L "$cert" "$root$cert"
  done
fi

# The user the agent runs as, so that the image's USER has a name. Its uid is
# none of the well-known ones (see the Containerfile).
printf 'thrum:x:%s:%s:thrum:/var/lib/thrum:/nonexistent\n' "$uid" "$uid" >"$root/etc/passwd"
printf 'thrum:x:%s:\n' "$uid" >"$root/etc/group"
chmod -R u=rwX,go=rX "$root"

cp "$here/Containerfile" "$context/Containerfile"
podman build --pull=never --network=none --tag "$tag" --file "$context/Containerfile" "$context" >&2
size=$(podman image inspect --format '{{.Size}}' "$tag")
echo "build-image: $tag: $((size / 1024)) KiB ($(echo -n "$libraries" | grep -c . || true) libraries)"
