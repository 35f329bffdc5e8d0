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

# A signal while a file is copied onto the volume: the part written is
# removed with the rest (SIGTERM) or listed already (SIGKILL), and the next
# run lays the volume out again. The run is held still (SIGSTOP) once the
# file appears, before its copy is done.
head -c 256M /dev/zero >"$work/big"
for sig in TERM KILL; do
caught=0
for try in 1 2 3 4 5; do
	rm -rf "$work/sigvol"
	"$qemu_boot" --kernel '' --config "$work/cfg" --efi "$work/udf.efi" --timeout 60 --volume "$work/sigvol" \
		"$work/big" </dev/null >/dev/null 2>"$work/sigvol.err" &
	pid=$!
	until [ -e "$work/sigvol/big" ] || ! kill -0 $pid 2>/dev/null; do :; done
	kill -STOP $pid 2>/dev/null
	[ "$(stat -c %s "$work/sigvol/big" 2>/dev/null)" = $((256 << 20)) ] || caught=$((caught + 1))
	kill -$sig $pid 2>/dev/null; kill -CONT $pid 2>/dev/null
	wait $pid
	got=$?
	[ $got = $((128 + $(kill -l $sig))) ] || [ $got = 5 ] ||
		fail "SIG$sig while copying, try $try: exit status $got: $(cat "$work/sigvol.err")"
	# The next run sweeps what SIGKILL left of the run (boot waits for it).
	boot "after-sig$sig$try" --volume "$work/sigvol"
	[ $got = 5 ] || fail "after a SIG$sig while copying, try $try: exit status $got: $(cat "$work/after-sig$sig$try.err")"
	[ $caught = 0 ] || break
done
[ $caught -gt 0 ] || fail "SIG$sig while copying: the copy was never caught under way"
done
rm -f "$work/big"

# A relative volume named like a drive ("x:vol") whose files make a FAT32
# image (here 500 names in the root): mtools reads the directory, not a
# drive X: (a floppy device or a floppyd server).
if command -v mcopy >/dev/null; then
	mkdir -p "$work/many" "$work/drive"
	for i in $(seq 500); do : >"$work/many/f$i"; done
	(cd "$work/drive" && "$qemu_boot" --kernel '' --config "$work/cfg" --efi "$work/udf.efi" --timeout 60 \
		--volume x:vol "$work/many" </dev/null >/dev/null 2>"$work/drive.err")
	got=$?
	[ $got = 5 ] || fail "volume x:vol on FAT32: exit status $got: $(cat "$work/drive.err")"
	expect_no_leftovers "volume x:vol"
fi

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

# A kernel cache that others may write is read only: no file of its is
# made or followed, where its owner may have linked "checked" to a file
# qemu-boot would then create. apt knows the cached kernel's package.
mkdir "$work/apt-known"
printf '#!/bin/sh\necho "linux-image-6.1.0-99-arm64-unsigned - Linux for arm64"\n' >"$work/apt-known/apt-cache"
chmod +x "$work/apt-known/apt-cache"
# NAME:MODE:OWNER:GROUP:PARENT'S OWNER:GROUP, where a cache of root's in a directory
# of another user's may be renamed by that user and another put in its place.
shared=("everyones:777::::")
[ $root = 1 ] && shared+=("theirs:755:nobody:nogroup::" "in-theirs:755:::nobody:nogroup")
for c in "${shared[@]}"; do
	IFS=: read -r name mode owner group parent parent_group <<<"$c"
	mkdir "$work/$name-cache"
	dir=$work/$name-cache/cache
	mkdir -m "$mode" "$dir"
	"$mkimage" "$dir/$image" 65536 >/dev/null || fail "no kernel Image for the cache"
	ln -s "$work/outside/created" "$dir/checked"
	[ -z "$owner" ] || chown -R "$owner:$group" "$dir"
	[ -z "$parent" ] || chown "$parent:$parent_group" "$work/$name-cache"
	got=$(PATH=$work/apt-known:$PATH "$qemu_boot" --prepare --kernel-cache "$dir" 2>"$work/$name-cache.err")
	st=$?
	[ $st = 0 ] && [ "$got" = "$dir/$image" ] || fail "$name cache: exit status $st, '$got': $(cat "$work/$name-cache.err")"
	grep -q "the kernel cache $dir may be changed by others: reading it only" "$work/$name-cache.err" ||
		fail "$name cache: not said: $(cat "$work/$name-cache.err")"
	untouched "$name cache"
	[ "$(ls -A "$dir")" = "$(printf 'checked\n%s' "$image")" ] || fail "$name cache: written to: $(ls -A "$dir")"
done

# The default cache: a relative XDG_CACHE_HOME is no cache of the caller's
# (it would be made wherever it runs), and without HOME the password
# database names the home, not /.
mkdir -p "$work/home/.cache/linuxload" "$work/cwd"
"$mkimage" "$work/home/.cache/linuxload/$image" 65536 >/dev/null || fail "no kernel Image for the cache"
touch "$work/home/.cache/linuxload/checked"
got=$(cd "$work/cwd" && HOME=$work/home XDG_CACHE_HOME=relative "$qemu_boot" --prepare 2>"$work/relative.err")
[ "$got" = "$work/home/.cache/linuxload/$image" ] || fail "relative XDG_CACHE_HOME: '$got': $(cat "$work/relative.err")"
[ -z "$(ls -A "$work/cwd")" ] || fail "relative XDG_CACHE_HOME: made $(ls -A "$work/cwd")"
if [ $root = 1 ]; then
	home=$(getent passwd nobody | cut -d: -f6)
	env -u HOME -u XDG_CACHE_HOME setpriv --reuid=nobody --regid=nogroup --clear-groups \
		"$qemu_boot" --prepare >/dev/null 2>"$work/homeless.err"
	grep -q "the kernel cache $home/.cache/linuxload" "$work/homeless.err" ||
		fail "no HOME: not the home of nobody's ($home): $(cat "$work/homeless.err")"
fi

# From the checkout as root, with a PATH that lacks apt and dpkg: what is
# missing is named with status 69, not a Python error.
if [ $root = 1 ]; then
	mkdir "$work/nothing" "$work/qemu-only"
	ln -s "$(command -v qemu-system-aarch64)" "$work/qemu-only/"
	for c in "nothing:apt-get could not install qemu-system-arm qemu-efi-aarch64" \
		"qemu-only:no linux-image-*-arm64-unsigned package known to apt"; do
		PATH=$work/${c%%:*} "$qemu_boot" --prepare --kernel-cache "$work/${c%%:*}-cache" >/dev/null 2>"$work/${c%%:*}.err"
		st=$?
		[ $st = 69 ] && grep -qF "${c#*:}" "$work/${c%%:*}.err" ||
			fail "PATH of ${c%%:*}: exit status $st: $(cat "$work/${c%%:*}.err")"
	done
fi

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
