#!/bin/bash
# SPDX-License-Identifier: MIT
# The Debian packages for arm64, linuxload-efi (BOOTAA64.EFI) among them,
# by a cross build (dpkg-buildpackage -aarm64) in a Debian 12 build root of
# their own: libfdt-dev:arm64 cannot stand beside the native libfdt-dev, so
# the build root holds the arm64 Build-Depends and nothing of this machine's.
# Then lintian checks the packages. Run as root.
#   usage: scripts/arm64-packages.sh ROOT OUTPUT
# ROOT is a scratch directory outside the checkout, made by debootstrap from
# MIRROR (default http://deb.debian.org/debian) unless it holds a build root
# already; OUTPUT receives the packages, the build log and lintian's report.
set -euo pipefail
prog=${0##*/}
[ $# -eq 2 ] || { echo "usage: $prog ROOT OUTPUT" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$prog: run as root (debootstrap, chroot)" >&2; exit 2; }
src=$(cd "$(dirname -- "$0")/.." && pwd)
mkdir -p -- "$1" "$2"
root=$(realpath -- "$1") out=$(realpath -- "$2")
case $root/ in "$src"/*) echo "$prog: ROOT must be outside the checkout $src" >&2; exit 2 ;; esac
for tool in debootstrap lintian; do
	command -v $tool >/dev/null || { echo "$prog: no $tool; as root: apt-get install $tool" >&2; exit 69; }
done

if [ ! -x "$root/usr/bin/apt-get" ]; then
	echo "$prog: debootstrap bookworm into $root" >&2
	debootstrap --variant=buildd bookworm "$root" "${MIRROR:-http://deb.debian.org/debian}" \
		>"$out/debootstrap.log" 2>&1 || { tail -20 "$out/debootstrap.log" >&2; exit 1; }
fi

# The sources as the checkout has them, without its build trees.
rm -rf "$root/build" && mkdir -p "$root/build/src" "$root/build/home"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
	(cd "$src" && git ls-files -z --cached --others --exclude-standard |
		tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$root/build/src"
else
	tar -C "$src" --exclude='./build*' --exclude='./obj-*' --exclude=./out -cf - . | tar -xf - -C "$root/build/src"
fi

# In a mount namespace of its own, so that nothing stays mounted.
unshare -m --propagation private bash -euo pipefail -c '
root=$1
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
chroot "$root" /bin/bash -euo pipefail -c "
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
apt-get update -q
# As sbuild sets up a cross build: the C and C++ libraries of arm64 too.
apt-get install -y -q --no-install-recommends crossbuild-essential-arm64 libc6-dev:arm64 \\
	libstdc++-12-dev:arm64 debhelper
apt-get build-dep -y -q --no-install-recommends -a arm64 -P cross,nocheck /build/src
cd /build/src
HOME=/build/home DEB_BUILD_PROFILES=\"cross nocheck\" DEB_BUILD_OPTIONS=nocheck \
	dpkg-buildpackage -aarm64 -b -us -uc
"' - "$root" >"$out/build.log" 2>&1 || { echo "$prog: the build failed:" >&2; tail -40 "$out/build.log" >&2; exit 1; }
[ -z "$(ls -A "$root/build/home")" ] || { echo "$prog: the build wrote into HOME: $(ls -A "$root/build/home")" >&2; exit 1; }

cp "$root"/build/*.deb "$root"/build/*.changes "$root"/build/*.buildinfo "$out/"
changes=$(ls "$out"/*_arm64.changes)
lintian --fail-on error,warning "$changes" >"$out/lintian.log" 2>&1 || { cat "$out/lintian.log" >&2; exit 1; }
echo "built: $(cd "$out" && ls ./*.deb | tr '\n' ' ')"
echo "lintian: $(grep -cv '^running with root' "$out/lintian.log" || true) tags, no error or warning:"
grep -v '^running with root' "$out/lintian.log" || true
