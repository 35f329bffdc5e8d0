#!/bin/bash
# SPDX-License-Identifier: MIT
# Secure Boot on AAVMF with Debian's snakeoil key enrolled: an unsigned
# stock kernel is refused with "cannot load image" and the same script then
# boots the signed one to our /init; with --no-sign-kernel only the refusal
# is left and the host shuts the machine down.
set -u
qemu_boot=$1 efi=$2 init=$3
. "$(dirname -- "$0")/stock_boot_common.sh"
prepare --secure-boot

# boot NAME SCRIPT QEMU-BOOT-ARGS...: the console, without CRs, in NAME.log.
boot() {
	local name=$1 script=$2
	shift 2
	printf '%s' "$script" >"$work/$name.cfg"
	"$qemu_boot" --efi "$efi" --config "$work/$name.cfg" --log "$work/$name.raw" "$@" \
		</dev/null >/dev/null 2>"$work/$name.err"
	booted=$?
	tr -d '\r' <"$work/$name.raw" >"$work/$name.log"
}
has() { grep -qaF -- "$2" "$work/$1.log"; }
has_line() { grep -qaxF -- "$2" "$work/$1.log"; }
show() { echo "--- qemu-boot stderr:"; cat "$work/$1.err"; echo "--- console:"; cat "$work/$1.log"; }

boot both "set debug=efi,tpm
linux /Unsigned.Image console=ttyAMA0 unsigned
initrd newc:/init:/init
boot
linux /Image console=ttyAMA0 signed
initrd newc:/init:/init
boot
" --secure-boot "/Unsigned.Image=$kernel" "/init=$init"
[ $booted = 0 ] || fail "signed after unsigned: qemu-boot exited $booted"
has both "linuxload.cfg:4: error: cannot load image" || fail "the unsigned kernel was not refused"
# The firmware's status follows the failed line, whether debugging is on or not.
refusal_said() {
	grep -qaxE "linuxload.cfg:$2: the firmware answered EFI_(ACCESS_DENIED|SECURITY_VIOLATION) \(Secure Boot refused the image\)" \
		"$work/$1.log"
}
refusal_said both 4 || fail "the firmware's status was not said after the refused line"
has_line both "init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 signed" ||
	fail "the signed kernel did not reach /init"
has both "init: cmdline: BOOT_IMAGE=/Unsigned.Image" && fail "the unsigned kernel ran"
has both "secureboot: Secure boot enabled" || fail "the kernel did not see Secure Boot on"
has_line both "init: power off" || fail "no power-off from /init"
has both "linuxload: shutting down" && fail "the host shut down after the kernel took over"
# No TPM here: the command lines were verified all the same.
has both "tpm: no TPM" || fail "no 'tpm: no TPM' under debug=tpm"

# What the firmware answered for the unsigned image. A refusal that left a
# handle (EFI_SECURITY_VIOLATION) must have been unloaded; one without
# (EFI_ACCESS_DENIED) leaves nothing to unload.
refused=$(grep -aom1 'LoadImage: EFI_[A-Z_]*, image handle [0-9a-fx]*' "$work/both.log")
echo "the firmware refused the unsigned kernel with: ${refused#LoadImage: }"
case $refused in
"LoadImage: EFI_ACCESS_DENIED, image handle 0") ;;
"LoadImage: EFI_SECURITY_VIOLATION, image handle 0") ;;
"LoadImage: EFI_SECURITY_VIOLATION, image handle "*)
	has both "UnloadImage(${refused##* }): EFI_SUCCESS" ||
		fail "the refused image ${refused##* } was not unloaded" ;;
*) fail "no refused LoadImage under debug=efi: '$refused'" ;;
esac
[ $status = 0 ] || show both

boot refused "linux /Image console=ttyAMA0 unsigned
initrd newc:/init:/init
boot
" --secure-boot --no-sign-kernel "/init=$init"
# 4: the script ended without a kernel taking over.
[ $booted = 4 ] || fail "unsigned only: qemu-boot exited $booted, want 4"
has refused "error: cannot load image" || fail "unsigned only: no refusal"
refusal_said refused 3 || fail "unsigned only: the firmware's status was not said"
has refused "EFI stub" && fail "unsigned only: the kernel's stub ran"
has_line refused "linuxload: shutting down" || fail "unsigned only: the host did not shut down"
[ $status = 0 ] || show refused

exit $status
