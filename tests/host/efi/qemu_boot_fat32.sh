#!/bin/bash
# SPDX-License-Identifier: MIT
# Volumes that QEMU's FAT16 view of a directory cannot hold boot from a
# FAT32 image: 600 files in the root, and a 2 GiB initrd on a machine of
# 4 GiB (--memory 4G). The big initrd is a sparse file made at once: a newc
# archive of one 2 GiB file in a directory the archive does not create, so
# that the kernel skips its bytes rather than copying them into RAM, then
# boots our /init from the module's own newc part before it.
set -u
qemu_boot=$1 efi=$2 init=$3
[ -n "$efi" ] || { echo "skipped: no BOOTAA64.EFI, the aarch64 cross toolchain is not installed"; exit 77; }
[ -n "$init" ] || { echo "skipped: no test /init, aarch64-linux-gnu-g++ is not installed"; exit 77; }
mkimage=/bin/false
. "$(dirname -- "$0")/qemu_boot_common.sh"

"$qemu_boot" --prepare >/dev/null 2>"$work/prepare.err"
case $? in
0) ;;
69) echo "skipped: $(cat "$work/prepare.err")"; exit 77 ;;
*) echo "FAIL: qemu-boot --prepare: $(cat "$work/prepare.err")"; exit 1 ;;
esac
if ! command -v mformat >/dev/null && [ "$(id -u)" -ne 0 ]; then
	echo "skipped: no mtools to make FAT32 images, and not root to install them"
	exit 77
fi

# boot NAME SCRIPT ARGS...: the console without CRs in NAME.txt.
boot() {
	local name=$1 start=$SECONDS
	printf '%s' "$2" >"$work/$name.cfg"
	shift 2
	"$qemu_boot" --efi "$efi" --config "$work/$name.cfg" --log "$work/$name.log" "$@" \
		</dev/null >/dev/null 2>"$work/$name.err"
	got=$?
	tr -d '\r' <"$work/$name.log" >"$work/$name.txt" 2>/dev/null
	[ $got = 0 ] || { fail "$name: exit status $got: $(cat "$work/$name.err")"; tail -n 20 "$work/$name.txt"; }
	grep -qax 'init: power off' "$work/$name.txt" || fail "$name: /init did not power off"
	expect_no_leftovers "$name"
	echo "$name: booted in $((SECONDS - start)) s"
}

mkdir "$work/root"
for i in $(seq -w 0 599); do printf 'file %s\n' "$i" >"$work/root/file-number-$i.txt"; done
boot root "linux /Image console=ttyAMA0
initrd newc:/init:/init newc:/last.txt:/file-number-599.txt
boot
" "$work/root" "/init=$init"
grep -qax 'init: file /last.txt size 9 fnv1a64 0x[0-9a-f]*' "$work/root.txt" &&
	grep -qax 'file 599' "$work/root.txt" || fail "root: the 600th file did not reach /init"

# newc FIELDS...: one header, the fields in hex.
newc() { printf '070701'; printf '%08x' "$@"; }
size=$((2 << 30))
{ newc 1 0x81a4 0 0 1 0 $size 0 0 0 0 10 0; printf 'nodir/big\0'; } >"$work/big.cpio"
truncate -s $((120 + size)) "$work/big.cpio"
{ newc 0 0 0 0 1 0 0 0 0 0 0 11 0; printf 'TRAILER!!!\0\0\0\0'; } >>"$work/big.cpio"
boot big "linux /Image console=ttyAMA0
initrd newc:/init:/init /big.cpio
boot
" --memory 4G --timeout 300 "$work/big.cpio" "/init=$init"
start=$(sed -n 's/^init: initrd-start //p' "$work/big.txt") end=$(sed -n 's/^init: initrd-end //p' "$work/big.txt")
[ -n "$start" ] && [ -n "$end" ] && [ $((end - start)) -gt $size ] ||
	fail "big: the kernel's initrd is $start-$end, not over 2 GiB"
grep -qa 'Initramfs unpacking failed' "$work/big.txt" && fail "big: the kernel could not unpack the initrd"

exit $status
