#!/bin/bash
# SPDX-License-Identifier: MIT
# qemu-boot among others' files: a volume DIR that another user owns, or
# that everyone may write, is refused unless --foreign-volume asks for it,
# and then that user's links planted while qemu-boot runs as root turn no
# write aside; a file of an earlier volume that was edited since is kept; a
# kernel cache the user cannot write is read; a cached kernel that is no
# longer an Image is not booted; installed, qemu-boot installs nothing.
set -u
qemu_boot=$1 mkimage=$2
. "$(dirname -- "$0")/qemu_boot_common.sh"
chmod 755 "$work"

printf 'boot\n' >"$work/cfg"
app "$work/udf.efi" "$udf" || fail "no udf application"
printf 'precious\n' >"$work/precious"
mkdir "$work/outside"
root=0
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && root=1

# boot NAME ARGS...: status in $got, stderr in NAME.err.
boot() {
	local name=$1
	shift
	"$qemu_boot" --kernel '' --config "$work/cfg" --efi "$work/udf.efi" --timeout 60 "$@" \
		</dev/null >/dev/null 2>"$work/$name.err"
	got=$?
	expect_no_leftovers "$name"
}
untouched() {
	[ "$(cat "$work/precious")" = precious ] || fail "$1: a planted link overwrote a file of root's"
	[ -z "$(ls -A "$work/outside")" ] || fail "$1: wrote outside the volume: $(ls -A "$work/outside")"
}

if [ $root = 1 ]; then
	# The other user waits for the volume's list, then links the files
	# qemu-boot is about to write to root's.
	attack() {
		setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c 'for i in $(seq 2000); do [ -e "$1/.qemu-boot-volume" ] && break; sleep 0.01; done
			for i in $(seq 3000); do
				ln -sfn "$2" "$1/linuxload.cfg"; ln -sfn "$3" "$1/EFI/BOOT"; ln -sfn "$3" "$1/EFI"
			done 2>/dev/null' - "$1" "$work/precious" "$work/outside" &
		attacker=$!
	}
	mkdir "$work/theirs"
	chown nobody:nogroup "$work/theirs"
	attack "$work/theirs"
	boot theirs --volume "$work/theirs"
	kill $attacker 2>/dev/null; wait $attacker
	[ $got = 1 ] && grep -q "belongs to another user: refusing to lay a volume out there (--foreign-volume" "$work/theirs.err" ||
		fail "another user's DIR: exit status $got: $(cat "$work/theirs.err")"
	untouched "another user's DIR"
	[ -z "$(ls -A "$work/theirs")" ] || fail "another user's DIR: written to: $(ls -A "$work/theirs")"


	# Asked for: the links refused or overtaken, never followed.
	for try in 1 2 3; do
		mkdir "$work/theirs$try" && chown nobody:nogroup "$work/theirs$try"
		attack "$work/theirs$try"
		boot "foreign$try" --volume "$work/theirs$try" --foreign-volume
		kill $attacker 2>/dev/null; wait $attacker
		case $got in
		5) ;;
		1) grep -q "cannot copy .* to the volume\|cannot create\|cannot open" "$work/foreign$try.err" ||
			fail "foreign $try: $(cat "$work/foreign$try.err")" ;;
		*) fail "foreign $try: exit status $got: $(cat "$work/foreign$try.err")" ;;
		esac
		untouched "foreign $try"
		echo "--foreign-volume under attack, try $try: exit status $got"
	done
else
	echo "not root: the volumes of another user are not tried"
fi

# A DIR that others than its owner may write, the caller's own included.
mkdir -m 777 "$work/everyones"
mkdir -m 775 "$work/groups"
for dir in "everyones:everyone may write to $work/everyones" "groups:the group $(id -gn) may write to $work/groups"; do
	boot "${dir%%:*}" --volume "$work/${dir%%:*}"
	[ $got = 1 ] && grep -qF "${dir#*:}: refusing to lay a volume out there" "$work/${dir%%:*}.err" ||
		fail "${dir%%:*}: exit status $got: $(cat "$work/${dir%%:*}.err")"
	[ -z "$(ls -A "$work/${dir%%:*}")" ] || fail "${dir%%:*}: written to: $(ls -A "$work/${dir%%:*}")"
done

# A file of the earlier volume that the user edited since is refused, not
# deleted; one that this run reads from the volume is not lost.
boot first --volume "$work/vol" "$work/precious"
[ $got = 5 ] || fail "first: exit status $got: $(cat "$work/first.err")"
printf 'my notes\n' >>"$work/vol/precious"
boot edited --volume "$work/vol"
[ $got = 1 ] && grep -q "holds /precious, which changed since qemu-boot wrote it" "$work/edited.err" ||
	fail "edited: exit status $got: $(cat "$work/edited.err")"
[ "$(cat "$work/vol/precious")" = "$(printf 'precious\nmy notes')" ] || fail "edited: the edited file changed"
boot reread --volume "$work/vol" "/precious=$work/vol/precious"
[ $got = 5 ] || fail "reread: exit status $got: $(cat "$work/reread.err")"
grep -qx 'my notes' "$work/vol/precious" || fail "reread: the edited file read from the volume was lost"

# A kernel cache this user cannot write: a qemu-boot message, and its
# kernel used all the same.
image=linux-image-6.1.0-99-arm64-unsigned.Image
mkdir "$work/ro-cache"
"$mkimage" "$work/ro-cache/$image" 65536 >/dev/null || fail "no kernel Image for the cache"
touch "$work/ro-cache/checked"
chmod 555 "$work/ro-cache"
runner=()
[ $root = 1 ] && runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if [ $root = 1 ] || [ ! -w "$work/ro-cache" ]; then
	got=$("${runner[@]}" "$qemu_boot" --prepare --kernel-cache "$work/ro-cache" 2>"$work/ro.err")
	st=$?
	[ $st = 0 ] && [ "$got" = "$work/ro-cache/$image" ] || fail "read-only cache: exit status $st, '$got': $(cat "$work/ro.err")"
	grep -qv '^qemu-boot: ' "$work/ro.err" && fail "read-only cache: a message not of qemu-boot's: $(cat "$work/ro.err")"
	grep -q "cannot write the kernel cache $work/ro-cache" "$work/ro.err" || fail "read-only cache: not said: $(cat "$work/ro.err")"
fi
chmod 755 "$work/ro-cache"

# A cached kernel that is no Image any more (here console text), checked
# the day before: not booted, and fetched again, here from an apt that
# knows no kernel. The stand-ins record what qemu-boot asked of them.
mkdir "$work/cache" "$work/apt"
printf 'UEFI firmware (version)\r\n' >"$work/cache/$image"
touch "$work/cache/checked"
for tool in apt-get apt-cache dpkg; do
	printf '#!/bin/sh\necho "%s $*" >>%s/apt.calls\n[ "$1" = --print-foreign-architectures ] && echo arm64\nexit 0\n' \
		"$tool" "$work" >"$work/apt/$tool"
	chmod +x "$work/apt/$tool"
done
PATH=$work/apt:$PATH "$qemu_boot" --prepare --kernel-cache "$work/cache" >"$work/damaged.out" 2>"$work/damaged.err"
st=$?
[ $st = 69 ] && [ ! -s "$work/damaged.out" ] || fail "damaged cached kernel: exit status $st, printed '$(cat "$work/damaged.out")': $(cat "$work/damaged.err")"
grep -q "the cached kernel $work/cache/$image is no arm64 Image" "$work/damaged.err" ||
	fail "damaged cached kernel: not said: $(cat "$work/damaged.err")"
[ ! -e "$work/cache/$image" ] || fail "damaged cached kernel: kept"

# Installed, with QEMU missing (hidden here by an empty file in a private
# mount): it names the packages and installs nothing. From the source
# checkout, root may install.
qemu=$(command -v qemu-system-aarch64)
if [ $root = 1 ] && command -v unshare >/dev/null; then
	mkdir -p "$work/prefix/bin" "$work/prefix/share/linuxload"
	cp "$qemu_boot" "$work/prefix/bin/qemu-boot"
	[ ! -d "$(dirname -- "$qemu_boot")/qemu_boot" ] ||
		cp -R "$(dirname -- "$qemu_boot")/qemu_boot" "$work/prefix/share/linuxload/qemu_boot"
	hidden() {
		rm -f "$work/apt.calls"
		PATH=$work/apt:$PATH unshare --mount bash -c 'mount --make-rprivate / && mount --bind /dev/null "$1" &&
			shift && exec "$@"' - "$qemu" "$@" --prepare --kernel-cache "$work/ro-cache" \
			>/dev/null 2>"$work/hidden.err"
		got=$?
	}
	hidden "$work/prefix/bin/qemu-boot"
	[ $got = 69 ] && grep -q "install the packages qemu-system-arm qemu-efi-aarch64" "$work/hidden.err" ||
		fail "installed, no QEMU: exit status $got: $(cat "$work/hidden.err")"
	grep -E "install|update|add-architecture" "$work/apt.calls" 2>/dev/null &&
		fail "installed, no QEMU: ran $(cat "$work/apt.calls")"
	hidden "$qemu_boot"
	grep -q "^apt-get install .*qemu-system-arm qemu-efi-aarch64" "$work/apt.calls" 2>/dev/null ||
		fail "from the checkout, no QEMU: did not install: $(cat "$work/hidden.err")"
else
	echo "not root: installing is not tried"
fi

exit $status
