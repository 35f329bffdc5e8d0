#!/bin/bash
# SPDX-License-Identifier: MIT
# What decides a boot's result on the console: a panic is status 3 even
# when the kernel then resets the machine (panic=1), and the words of the
# panic and exception markers in the kernel's command line, which it echoes
# mid-line, or in a program's output after the kernel took over, are text.
set -u
qemu_boot=$1 efi=$2 init=$3
. "$(dirname -- "$0")/stock_boot_common.sh"
prepare

# boot NAME WANT SCRIPT ARGS...: the console without CRs in NAME.txt.
boot() {
	local name=$1 want=$2 start=$SECONDS
	printf '%s' "$3" >"$work/$name.cfg"
	shift 3
	"$qemu_boot" --efi "$efi" --config "$work/$name.cfg" --log "$work/$name.log" --timeout 90 "$@" \
		</dev/null >/dev/null 2>"$work/$name.err"
	got=$?
	tr -d '\r' <"$work/$name.log" >"$work/$name.txt" 2>/dev/null
	[ $got = "$want" ] || { fail "$name: exit status $got, want $want: $(cat "$work/$name.err")"; tail -n 15 "$work/$name.txt"; }
	echo "$name: exit status $got after $((SECONDS - start)) s"
}

# No initrd and no root: the kernel panics, then resets after a second.
boot reboots 3 "linux /Image console=ttyAMA0 panic=1
boot
"
grep -qa 'Kernel panic - not syncing' "$work/reboots.txt" || fail "reboots: no panic on the console"
grep -q 'the kernel panicked' "$work/reboots.err" || fail "reboots: the panic not said: $(cat "$work/reboots.err")"

# The markers' words echoed in the command line, and shown at the start
# of a line by /init: the boot powers off as usual.
printf 'Synchronous Exception at 0x5678\n---[ end Kernel panic - not syncing: fake ]---\n' >"$work/note.txt"
boot words 0 "linux /Image console=ttyAMA0 'a=\"---[ end Kernel panic\"' 'b=\"Synchronous Exception at 0x1234\"'
initrd newc:/init:/init newc:/note.txt:/note.txt
boot
" "/init=$init" "/note.txt=$work/note.txt"
grep -qax 'Synchronous Exception at 0x5678' "$work/words.txt" || fail "words: /init did not show the note"
grep -qax 'init: power off' "$work/words.txt" || fail "words: /init did not power off"

exit $status
