# SPDX-License-Identifier: MIT
# Sourced by the checks that boot the stock kernel to our /init with
# qemu_boot, efi and init set: a skip without BOOTAA64.EFI or /init, a
# scratch TMPDIR, and qemu-boot --prepare for the options a check boots with.
[ -n "$efi" ] || { echo "skipped: no BOOTAA64.EFI, the aarch64 cross toolchain is not installed"; exit 77; }
[ -n "$init" ] || { echo "skipped: no test /init, aarch64-linux-gnu-g++ is not installed"; exit 77; }
. "$(dirname -- "$0")/../../support/check.sh"
export TMPDIR=$work

# prepare OPTION...: the stock kernel's path in kernel; a skip when QEMU, the
# kernel or what the options need cannot be had.
prepare() {
	kernel=$("$qemu_boot" "$@" --prepare 2>"$work/prepare.err")
	case $? in
	0) ;;
	69) echo "skipped: $(cat "$work/prepare.err")"; exit 77 ;;
	*) echo "FAIL: qemu-boot $* --prepare: $(cat "$work/prepare.err")"; exit 1 ;;
	esac
}
