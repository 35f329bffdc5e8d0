#!/usr/bin/env bash
# qemu-boot's time limit and its one retry: a volume whose boot application
# the firmware cannot start leaves the machine at the UEFI shell's prompt,
# which never stops by itself.
set -u
qemu_boot=$1
command -v qemu-system-aarch64 >/dev/null && [ -r /usr/share/AAVMF/AAVMF_CODE.fd ] ||
	{ echo "skipped: QEMU or AAVMF not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'boot\n' >"$work/cfg"
printf 'not a PE image' >"$work/junk.efi"
start=$SECONDS
"$qemu_boot" --efi "$work/junk.efi" --kernel '' --config "$work/cfg" --timeout 3 \
	--log "$work/console" </dev/null >/dev/null 2>"$work/err"
got=$?
took=$((SECONDS - start))
status=0
[ $got = 124 ] || { echo "FAIL: exit status $got, want 124"; status=1; }
[ "$(grep -c 'did not stop within 3 s' "$work/err")" = 2 ] ||
	{ echo "FAIL: not two time-outs reported"; status=1; }
grep -q 'booting again' "$work/err" || { echo "FAIL: no retry reported"; status=1; }
[ $took -lt 30 ] || { echo "FAIL: two 3 s attempts took $took s"; status=1; }
[ -s "$work/console" ] || { echo "FAIL: no console log"; status=1; }
[ $status = 0 ] || cat "$work/err"
exit $status
