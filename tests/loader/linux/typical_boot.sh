#!/bin/bash
# SPDX-License-Identifier: MIT
# The typical boot with the real program and the real module: "linux" with a
# fixture kernel, "initrd" with a generated newc archive and a plain initrd,
# then "boot". The published initrd, cut at the first trailer, must extract
# with GNU cpio to etc/x.conf with the file's bytes; the plain initrd follows.
set -euo pipefail
bootsim=$1 module=$2 mkimage=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$mkimage" Image 65536
printf 'console=ttyAMA0\nquiet\n' > x.conf
head -c 3001 /dev/urandom > plain-initrd.img

"$bootsim" --module "$module" --dump out \
	-c 'linux Image root=/dev/vda2' \
	-c 'initrd newc:/etc/x.conf:x.conf plain-initrd.img' \
	-c boot > summary.txt || fail "bootsim exited with $?"
cat summary.txt

grep -q 'BOOT_IMAGE=Image root=/dev/vda2' summary.txt || fail "command line not in the summary"
[ -s out/initrd.img ] || fail "no initrd.img dumped"

# Entries: etc (116), etc/x.conf (124), 22 bytes and 2 of fill, trailer (124).
first_run=$((116 + 124 + 24 + 124))
size=$(stat -c %s out/initrd.img)
[ "$size" -eq $((first_run + 3001)) ] || fail "initrd is $size bytes"
trailer_name=$(dd if=out/initrd.img bs=1 skip=$((first_run - 14)) count=10 2>/dev/null)
[ "$trailer_name" = 'TRAILER!!!' ] || fail "no trailer ending at $first_run"
cmp <(tail -c 3001 out/initrd.img) plain-initrd.img || fail "plain initrd differs"

head -c $first_run out/initrd.img > first-run.cpio
mkdir root
(cd root && cpio -idm --quiet < ../first-run.cpio) || fail "cpio could not extract"
cmp root/etc/x.conf x.conf || fail "etc/x.conf differs"
[ "$(cpio -t --quiet < first-run.cpio | tr '\n' ' ')" = 'etc etc/x.conf ' ] || fail "entries differ"
cpio -tv < first-run.cpio

# "linux" reads twice (header, image); the third read is x.conf's. The failed
# initrd names its argument as typed, and nothing is left over (not exit 3).
status=0
"$bootsim" --module "$module" --fail file_read:3 \
	-c 'linux Image root=/dev/vda2' \
	-c 'initrd newc:/etc/x.conf:x.conf plain-initrd.img' 2> short.err || status=$?
cat short.err
[ "$status" -eq 1 ] || fail "short read: exit status $status, want 1"
grep -qx -e '-c 2: error: premature end of file newc:/etc/x.conf:x.conf' short.err ||
	fail "short read: message"
# Deep names on a firmware-sized stack of 256 KiB: 16,000 levels are built,
# 600,000 levels are measured and refused for want of memory. No crash and
# nothing left over: exit status 1, not 3 or a signal.
deep() { printf 'a/%.0s' $(seq "$1"); }
{
	echo 'linux Image'
	echo "initrd newc:$(deep 16000)f:x.conf"
	echo "initrd newc:$(deep 600000)f:x.conf"
} > deep.script
status=0
(ulimit -s 256 && exec "$bootsim" --module "$module" deep.script) 2> deep.err || status=$?
[ "$status" -eq 1 ] || fail "deep names: exit status $status, want 1"
[ "$(cat deep.err)" = 'deep.script:3: error: out of memory' ] || fail "deep names: $(cat deep.err)"
echo "typical boot: ok"
