#!/bin/bash
# SPDX-License-Identifier: MIT
# File names beyond ASCII on AAVMF's FAT volume: a name with a character
# beyond U+FFFF (a surrogate pair in the long name) and one within it are
# found; bytes that are no UTF-8 (a surrogate's form) and a character that
# no file has are not.
#
#   unicode_names.sh QEMU-BOOT BOOTAA64.EFI
set -u
qemu_boot=$1 efi=$2
[ -n "$efi" ] || { echo "skipped: no BOOTAA64.EFI, the aarch64 cross toolchain is not installed"; exit 77; }
. "$(dirname -- "$0")/../../support/check.sh"
"$qemu_boot" --prepare 2>"$work/err"
case $? in
0) ;;
69) echo "skipped: $(cat "$work/err")"; exit 77 ;;
*) echo "FAIL: qemu-boot --prepare: $(cat "$work/err")"; exit 1 ;;
esac

grin=$'\xf0\x9f\x98\x80' other=$'\xf0\x9f\x98\x81' cafe=$'caf\xc3\xa9'
printf 'five!' >"$work/data"
printf 'rawread /%s.bin\nrawread /%s.bin\nrawread /\xed\xa0\x80.bin\nrawread /%s.bin\n' \
	"$grin" "$cafe" "$other" >"$work/linuxload.cfg"
(cd "$work" && TMPDIR=$work "$qemu_boot" --efi "$efi" --config linuxload.cfg --timeout 120 \
	"/$grin.bin=data" "/$cafe.bin=data" >out 2>&1)
got=$?
# The script ends without a kernel taking over.
[ "$got" = 4 ] || fail "qemu-boot exited $got, not 4: $(tail -5 "$work/out")"
grep -aq "linuxload.cfg:1: error" "$work/out" && fail "the name beyond U+FFFF was not found: $(grep -a 'cfg:1:' "$work/out")"
grep -aq "linuxload.cfg:2: error" "$work/out" && fail "the name within U+FFFF was not found"
grep -aq "linuxload.cfg:3: error: file '/???.bin' not found" "$work/out" || fail "the ill-formed name was not refused"
grep -aq "linuxload.cfg:4: error: file '/?.bin' not found" "$work/out" || fail "a character no file has found a file"
grep -aq "(no kernel is loaded, 2 failed lines)" "$work/out" || fail "not two failed lines: $(grep -a 'ended without' "$work/out")"
[ "$status" = 0 ] && echo "1 passed, 0 failed"
exit "$status"
