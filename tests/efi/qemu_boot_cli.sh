#!/usr/bin/env bash
# qemu-boot's command line: what it refuses before any machine starts, so
# these need neither QEMU nor the kernel.
set -u
qemu_boot=$1
. "$(dirname -- "$0")/../support/check.sh"

# expect WANT-STATUS STDERR-PART ARGS...
expect() { expect_run qemu-boot "$1" "$2" "$qemu_boot" "${@:3}"; }

printf 'boot\n' >"$work/cfg"
printf 'x' >"$work/app.efi"
mkfifo "$work/fifo"
mkdir -p "$work/mine" && printf 'keep me\n' >"$work/mine/notes.txt"

"$qemu_boot" --help >"$work/out" 2>&1 || fail "--help exits $?"
grep -q '^usage: qemu-boot' "$work/out" || fail "--help shows no usage"

expect 2 "unknown option --bogus" --bogus
expect 2 "no configuration" --efi "$work/app.efi"
expect 2 "--timeout needs an argument" --config "$work/cfg" --timeout
expect 2 "whole number of seconds" --config "$work/cfg" --timeout 0
expect 2 "whole number of seconds" --config "$work/cfg" --timeout 1e3
expect 2 "starts with /" --config "$work/cfg" --kernel Image
expect 2 "no configuration or files" --prepare --config "$work/cfg"
expect 2 "goes with --secure-boot" --config "$work/cfg" --no-sign-kernel
expect 1 "cannot read the configuration" --config "$work/none"
expect 1 "cannot read the boot application" --config "$work/cfg" --efi "$work/none.efi"
expect 1 "no regular file" --config "$work/cfg" --efi "$work/app.efi" "$work/fifo"
expect 1 "no regular file" --config "$work/cfg" --efi "$work/app.efi" "/x=$work/fifo"
expect 1 "no regular file" --config "$work/cfg" --efi "$work/app.efi" "$work/none"
# Volume paths stay inside the volume.
expect 1 "no . or .. components" --config "$work/cfg" --efi "$work/app.efi" "/../../etc/x=$work/cfg"
expect 1 "no . or .. components" --config "$work/cfg" --efi "$work/app.efi" "/a/./b=$work/cfg"
expect 1 "no . or .. components" --config "$work/cfg" --efi "$work/app.efi" --kernel /boot/../../Image
# A directory of other files is never emptied to make a volume.
expect 1 "not empty" --config "$work/cfg" --efi "$work/app.efi" --volume "$work/mine"
[ "$(cat "$work/mine/notes.txt" 2>/dev/null)" = "keep me" ] || fail "--volume removed other files"
[ ! -e "$work/etc" ] || fail "a .. volume path wrote outside the volume"

exit $status
