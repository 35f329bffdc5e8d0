#!/bin/bash
# SPDX-License-Identifier: MIT
# qemu-boot's volume directory and the parts it finds by itself: a volume
# it laid out is laid out again, with a configuration and files read from
# inside it first, and only its own files removed; from the source checkout
# it boots the built BOOTAA64.EFI without --efi; installed, it boots the
# installed BOOTAA64.EFI and signs with the installed linuxload-sign.
set -u
qemu_boot=$1 mkimage=$2 efi=$3
. "$(dirname -- "$0")/qemu_boot_common.sh"
[ -n "$efi" ] || { echo "skipped: no BOOTAA64.EFI, the aarch64 cross toolchain is not installed"; exit 77; }

# run NAME WANT ARGS...: qemu-boot with its console in NAME.log.
run() {
	local name=$1 want=$2 got
	shift 2
	"$@" --kernel '' --log "$work/$name.log" </dev/null >/dev/null 2>"$work/$name.err"
	got=$?
	tr -d '\r' <"$work/$name.log" >"$work/$name.txt" 2>/dev/null
	[ $got = "$want" ] || fail "$name: exit status $got, want $want: $(cat "$work/$name.err")"
	expect_no_leftovers "$name"
}
has() { grep -qaF -- "$2" "$work/$1.txt" || fail "$1: no '$2' on the console"; }

# ":rw:" and a comma: words of QEMU's "fat:rw:DIR" names and option lists.
vol="$work/vol:rw:,x"
printf 'linux /first-kernel\n' >"$work/first.cfg"
printf 'one\n' >"$work/one.txt"
run first 4 "$qemu_boot" --efi "$efi" --config "$work/first.cfg" --volume "$vol" \
	"$work/one.txt" "/sub/deep/two.txt=$work/one.txt"
has first "linuxload.cfg:1: error: file '/first-kernel' not found"
# Each file with its inode, size and time in nanoseconds, as it was written.
want=$(printf '%s\n' "# qemu-boot volume: qemu-boot wrote the paths below and removes them when it lays out this directory again" \
	/EFI/ /EFI/BOOT/ /EFI/BOOT/BOOTAA64.EFI /linuxload.cfg /one.txt /sub/ /sub/deep/ /sub/deep/two.txt)
[ "$(cut -f 1 "$vol/.qemu-boot-volume" 2>/dev/null)" = "$want" ] ||
	fail "the volume's list: $(cat "$vol/.qemu-boot-volume" 2>/dev/null)"
for f in /EFI/BOOT/BOOTAA64.EFI /linuxload.cfg /one.txt /sub/deep/two.txt; do
	record=$(stat -c '%i %s' "$vol$f")" $(($(stat -c %Y "$vol$f") * 1000000000 + 10#$(stat -c %y "$vol$f" | sed 's/.*\.\([0-9]*\) .*/\1/')))"
	grep -qxF "$f	$record" "$vol/.qemu-boot-volume" || fail "the list's record of $f is not '$record'"
done

# The script edited in place and the application and a file taken from the
# volume itself: all read before the volume is laid out again.
printf 'linux /edited-kernel\n' >"$vol/linuxload.cfg"
run again 4 "$qemu_boot" --efi "$vol/EFI/BOOT/BOOTAA64.EFI" --config "$vol/linuxload.cfg" \
	--volume "$vol" "/moved.txt=$vol/one.txt"
has again "linuxload.cfg:1: error: file '/edited-kernel' not found"
[ "$(cat "$vol/linuxload.cfg" 2>/dev/null)" = "linux /edited-kernel" ] || fail "the edited script was lost"
[ "$(cat "$vol/moved.txt" 2>/dev/null)" = one ] || fail "a file read from the volume was lost"
cmp -s "$vol/EFI/BOOT/BOOTAA64.EFI" "$efi" || fail "the application read from the volume changed"
[ ! -e "$vol/one.txt" ] && [ ! -e "$vol/sub" ] || fail "the earlier volume's files stayed: $(ls -R "$vol")"
grep -q "^/moved.txt	" "$vol/.qemu-boot-volume" && ! grep -q one.txt "$vol/.qemu-boot-volume" ||
	fail "the list is not the new volume's: $(cat "$vol/.qemu-boot-volume")"

# One run at a time on a volume: a second one is refused while the first boots.
app "$work/hang.efi" "$hang" || fail "no hanging application"
"$qemu_boot" --efi "$work/hang.efi" --kernel '' --config "$work/first.cfg" --volume "$vol" \
	--timeout 60 --log "$work/busy.log" </dev/null >/dev/null 2>&1 &
pid=$!
if wait_console "$work/busy.log" 'BdsDxe: starting'; then
	"$qemu_boot" --efi "$efi" --kernel '' --config "$work/first.cfg" --volume "$vol" \
		</dev/null >/dev/null 2>"$work/busy.err"
	got=$?
	[ $got = 1 ] && grep -q "is in use by another qemu-boot" "$work/busy.err" ||
		fail "a second run on a volume in use: exit status $got: $(cat "$work/busy.err")"
else
	fail "the hanging application did not start"
fi
kill -TERM $pid
wait $pid
expect_no_leftovers busy

# From the source checkout, without --efi.
printf 'linux /from-the-checkout\n' >"$work/checkout.cfg"
run checkout 4 "$qemu_boot" --config "$work/checkout.cfg"
has checkout "linuxload.cfg:1: error: file '/from-the-checkout' not found"
has checkout "linuxload: shutting down"

# Installed: bin/qemu-boot beside bin/linuxload-sign, its modules and the
# application in share/linuxload (here one that takes an exception at once), reached
# through a link as from /usr/local/bin. A "sign" beside it is not ours.
prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/linuxload" "$work/links"
cp "$qemu_boot" "$prefix/bin/qemu-boot"
cp -R "$(dirname -- "$qemu_boot")/qemu_boot" "$prefix/share/linuxload/qemu_boot"
ln -s "$prefix/bin/qemu-boot" "$work/links/qemu-boot"
app "$prefix/share/linuxload/BOOTAA64.EFI" "$udf" || fail "no udf application"
printf '#!/bin/sh\necho "$*" >>%s/signed\necho "linuxload-sign: refusing for the test" >&2\nexit 1\n' "$work" \
	>"$prefix/bin/linuxload-sign"
printf '#!/bin/sh\necho "$*" >>%s/wrong-signer\nexit 0\n' "$work" >"$prefix/bin/sign"
chmod +x "$prefix/bin/linuxload-sign" "$prefix/bin/sign"
run installed 5 "$work/links/qemu-boot" --config "$work/checkout.cfg"
has installed "Synchronous Exception"
if [ -r /usr/share/AAVMF/AAVMF_CODE.snakeoil.fd ] && command -v sbsign >/dev/null; then
	run installed_sign 1 "$work/links/qemu-boot" --secure-boot --config "$work/checkout.cfg"
	grep -q "cannot sign /EFI/BOOT/BOOTAA64.EFI for Secure Boot: refusing for the test" "$work/installed_sign.err" ||
		fail "installed: no signing failure: $(cat "$work/installed_sign.err")"
	grep -q "/EFI/BOOT/BOOTAA64.EFI" "$work/signed" 2>/dev/null || fail "installed: linuxload-sign was not run"
	[ ! -e "$work/wrong-signer" ] || fail "installed: ran bin/sign: $(cat "$work/wrong-signer")"
else
	echo "no Secure Boot firmware or sbsigntool: the installed signing tool is not tried"
fi

exit $status
