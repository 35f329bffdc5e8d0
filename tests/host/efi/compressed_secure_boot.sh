#!/bin/bash
# SPDX-License-Identifier: MIT
# Secure Boot checks the Image that a compressed kernel holds: the stock
# kernel signed with Debian's snakeoil key and then gzip'd boots to our
# /init, while the same kernel gzip'd unsigned is refused with the
# firmware's status, in one script.
set -u
qemu_boot=$1 efi=$2 init=$3 signer=$4
. "$(dirname -- "$0")/stock_boot_common.sh"
prepare --secure-boot
snakeoil=/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil
printf 'snakeoil\n' >"$work/snakeoil.pass"	# Debian's published test passphrase

"$signer" --key "$snakeoil.key" --cert "$snakeoil.pem" --passphrase-file "$work/snakeoil.pass" "$kernel" "$work/Signed.Image" >"$work/sign.log" 2>&1 ||
	{ echo "FAIL: signing the stock kernel: $(cat "$work/sign.log")"; exit 1; }
gzip -9 -n -c "$work/Signed.Image" >"$work/Signed.Image.gz"
gzip -9 -n -c "$kernel" >"$work/Unsigned.Image.gz"

printf '%s' "set debug=linux
linux /Unsigned.Image.gz console=ttyAMA0 unsigned
initrd newc:/init:/init
boot
linux /Signed.Image.gz console=ttyAMA0 signed
initrd newc:/init:/init
boot
" >"$work/both.cfg"
"$qemu_boot" --efi "$efi" --config "$work/both.cfg" --log "$work/both.raw" --secure-boot --kernel '' \
	"/Unsigned.Image.gz=$work/Unsigned.Image.gz" "/Signed.Image.gz=$work/Signed.Image.gz" "/init=$init" \
	</dev/null >/dev/null 2>"$work/both.err"
booted=$?
tr -d '\r' <"$work/both.raw" >"$work/both.log"
has() { grep -qaF -- "$1" "$work/both.log"; }

[ $booted = 0 ] || fail "qemu-boot exited $booted"
has "/Unsigned.Image.gz: gzip, " || fail "the unsigned kernel was not found to be gzip"
has "linuxload.cfg:4: error: cannot load image" || fail "the unsigned gzip'd kernel was not refused"
grep -qaxE "linuxload.cfg:4: the firmware answered EFI_(ACCESS_DENIED|SECURITY_VIOLATION) \(Secure Boot refused the image\)" \
	"$work/both.log" || fail "the firmware's status was not said after the refused line"
has "init: cmdline: BOOT_IMAGE=/Unsigned.Image.gz" && fail "the unsigned kernel ran"
grep -qaxF "init: cmdline: BOOT_IMAGE=/Signed.Image.gz console=ttyAMA0 signed" "$work/both.log" ||
	fail "the signed gzip'd kernel did not reach /init"
has "secureboot: Secure boot enabled" || fail "the kernel did not see Secure Boot on"
grep -qaxF "init: power off" "$work/both.log" || fail "no power-off from /init"
if [ $status != 0 ]; then
	echo "--- qemu-boot stderr:"; cat "$work/both.err"; echo "--- console:"; cat "$work/both.log"
fi
exit $status
