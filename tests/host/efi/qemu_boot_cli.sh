#!/bin/bash
# SPDX-License-Identifier: MIT
# qemu-boot's command line: what it refuses before any machine starts, so
# these need neither QEMU nor the kernel. Every refusal leaves the caller's
# files as they were and nothing of its own behind.
set -u
qemu_boot=$1 version=$2
. "$(dirname -- "$0")/../../support/check.sh"
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# expect WANT-STATUS STDERR-PART ARGS...; each message starts with the name.
expect() {
	expect_run qemu-boot "$1" "$2" "$qemu_boot" "${@:3}"
	grep -qv '^qemu-boot: ' "$work/err" && fail "qemu-boot ${*:3}: a message without 'qemu-boot: ': $(cat "$work/err")"
	[ -z "$(ls -A "$TMPDIR")" ] || fail "qemu-boot ${*:3}: left behind: $(ls -A "$TMPDIR")"
}
# What a directory holds: names, types, sizes and contents.
snapshot() { (cd "$1" && find . -printf '%y %p %s\n' | sort && find . -type f -exec cat {} + | md5sum); }

printf 'boot\n' >"$work/cfg"
printf 'x' >"$work/app.efi"
mkfifo "$work/fifo"
mkdir -p "$work/mine" && printf 'keep me\n' >"$work/mine/notes.txt"

"$qemu_boot" --help >"$work/out" 2>&1 || fail "--help exits $?"
grep -q '^usage: qemu-boot' "$work/out" || fail "--help shows no usage"
grep -q '^Exit status:' "$work/out" || fail "--help shows no exit statuses"
[ "$("$qemu_boot" --version)" = "qemu-boot $version" ] || fail "--version: '$("$qemu_boot" --version)', want 'qemu-boot $version'"
for opt in --help --version; do
	"$qemu_boot" $opt >/dev/full 2>"$work/err"
	got=$?
	[ $got = 73 ] || fail "$opt >/dev/full: exit status $got, want 73"
	grep -qx "qemu-boot: cannot write to standard output" "$work/err" || fail "$opt >/dev/full: $(cat "$work/err")"
done

expect 2 "unrecognized option '--bogus'" --bogus
expect 2 "no configuration" --efi "$work/app.efi"
expect 2 "option '--timeout' requires an argument" --config "$work/cfg" --timeout
expect 2 "whole number of seconds" --config "$work/cfg" --timeout 0
expect 2 "whole number of seconds" --config "$work/cfg" --timeout=1e3
expect 2 "memory size" --config "$work/cfg" --memory 0
expect 2 "memory size" --config "$work/cfg" -m 4GiB
expect 2 "memory size" --config "$work/cfg" --memory=-1G
expect 2 "starts with /" --config "$work/cfg" --kernel Image
expect 2 "no configuration or files" --prepare --config "$work/cfg"
expect 2 "goes with --secure-boot" --config "$work/cfg" --no-sign-kernel
expect 2 "goes with --volume" --config "$work/cfg" --foreign-volume
expect 1 "cannot read the configuration" --config "$work/none"
expect 1 "cannot read the boot application" --config "$work/cfg" --efi "$work/none.efi"
expect 1 "no regular file" --config "$work/cfg" --efi "$work/app.efi" "$work/fifo"
expect 1 "no regular file" --config "$work/cfg" --efi "$work/app.efi" "/x=$work/fifo"
expect 1 "no regular file" --config "$work/cfg" --efi "$work/app.efi" "$work/none"
expect 1 "no regular file" --config "$work/cfg" --efi "$work/app.efi" "/x=/proc/self"

# Volume paths stay inside the volume and are names FAT can hold.
expect 1 "no . or .. components" --config "$work/cfg" --efi "$work/app.efi" "/../../etc/x=$work/cfg"
expect 1 "no . or .. components" --config "$work/cfg" --efi "$work/app.efi" "/a/./b=$work/cfg"
expect 1 "no . or .. components" --config "$work/cfg" --efi "$work/app.efi" --kernel /boot/../../Image
expect 1 "names no file" --config "$work/cfg" --efi "$work/app.efi" "/a/=$work/cfg"
for bad in 'a:b' 'a*' 'a?' 'a|b' 'a<b' 'a"b' 'a\b' $'a\nb' $'a\tb'; do
	expect 1 "FAT names hold no control characters" --config "$work/cfg" --efi "$work/app.efi" "/$bad=$work/cfg"
done
expect 1 "a FAT name is UTF-8 here" --config "$work/cfg" --efi "$work/app.efi" $'/caf\xe9='"$work/cfg"
# A name of 256 bytes (128 two-byte characters), refused before anything is
# laid out; 255 bytes is a name FAT and Linux hold.
long=$(printf '\xc3\xa9%.0s' $(seq 128))
expect 1 "a name on the volume is at most 255 bytes" --config "$work/cfg" --efi "$work/app.efi" --kernel '' --timeout 1 --retries 0 \
	--volume "$work/longvol" "/dir/$long=$work/cfg"
[ ! -e "$work/longvol" ] || fail "a name over 255 bytes was refused after the volume was made"
[ ! -e "$work/etc" ] || fail "a .. volume path wrote outside the volume"

# A DIR whose contents FAT cannot take.
mkdir -p "$work/special" "$work/loop/sub"
mkfifo "$work/special/pipe"
ln -s .. "$work/loop/sub/up"
expect 1 "special/pipe is no regular file or directory" --config "$work/cfg" --efi "$work/app.efi" "$work/special"
expect 1 "cannot list" --config "$work/cfg" --efi "$work/app.efi" "$work/loop"

# Names that are one on FAT, which ignores case: each refused, naming both.
mkdir -p "$work/upper" "$work/cc" "$work/a" "$work/b" "$work/withcfg" "$work/withmark" "$work/esp/efi/boot"
printf 'replacement\n' >"$work/upper/LINUXLOAD.CFG"
printf 'other\n' >"$work/cc/image"
printf 'a\n' >"$work/a/x"
printf 'b\n' >"$work/b/X"
printf 'mine\n' >"$work/withcfg/linuxload.cfg"
printf 'forged\n' >"$work/withmark/.qemu-boot-volume"
printf 'app\n' >"$work/esp/efi/boot/bootaa64.efi"
# clash NAME-1 NAME-2 ARGS...
clash() {
	expect 1 "are one name on the FAT volume" --config "$work/cfg" --efi "$work/app.efi" "${@:3}"
	grep -qF -- "$1 (" "$work/err" && grep -qF -- "$2 (" "$work/err" ||
		fail "clash ${*:3}: '$1' and '$2' not both named: $(cat "$work/err")"
}
clash /LINUXLOAD.CFG /linuxload.cfg "$work/upper/LINUXLOAD.CFG"
clash /linuxload.cfg /linuxload.cfg "$work/withcfg"
clash /image /Image "$work/cc/image"
clash /EFI/BOOT/BOOTAA64.EFI /EFI/BOOT/BOOTAA64.EFI --kernel /EFI/BOOT/BOOTAA64.EFI
clash /linuxload.cfg /linuxload.cfg --kernel /linuxload.cfg
clash /EFI /EFI --kernel /EFI
clash /efi /EFI "/efi/x=$work/cfg"
clash /efi /EFI "$work/esp"
clash /X /x --kernel '' "$work/a/x" "$work/b/X"
clash /vmlinuz /Vmlinuz --kernel /Vmlinuz "/vmlinuz=$work/cfg"
clash /.qemu-boot-volume /.qemu-boot-volume --volume "$work/vol" "$work/withmark"
# Names are UTF-8 and fold as such whatever the caller's locale.
LC_ALL=C clash $'/\xc3\x89' $'/\xc3\xa9' --timeout 1 --retries 0 --kernel '' $'/\xc3\xa9='"$work/cfg" $'/\xc3\x89='"$work/cfg"
LC_ALL=C expect 1 "FAT names hold no control characters" --config "$work/cfg" --efi "$work/app.efi" --timeout 1 --retries 0 --kernel '' \
	$'/a\xc2\x9b2Jb='"$work/cfg"
[ ! -e "$work/vol" ] || fail "a refused clash created the volume directory"

# A directory of other files is never emptied to make a volume, nor is a
# hand-made boot volume: its other kernels and applications stay, and a
# configuration in it is never lost.
mkdir -p "$work/hand/EFI/BOOT" "$work/hand/EFI/vendor"
printf 'my script\n' >"$work/hand/linuxload.cfg"
printf 'app\n' >"$work/hand/EFI/BOOT/BOOTAA64.EFI"
printf 'other app\n' >"$work/hand/EFI/vendor/other.efi"
printf 'kernel\n' >"$work/hand/vmlinuz-old"
before=$(snapshot "$work/hand")
expect 1 "not empty" --config "$work/cfg" --efi "$work/app.efi" --volume "$work/mine"
[ "$(cat "$work/mine/notes.txt" 2>/dev/null)" = "keep me" ] || fail "--volume removed other files"
expect 1 "no volume that qemu-boot laid out" --config "$work/hand/linuxload.cfg" \
	--efi "$work/hand/EFI/BOOT/BOOTAA64.EFI" --volume "$work/hand" "$work/hand/vmlinuz-old"
[ "$(snapshot "$work/hand")" = "$before" ] || fail "--volume changed a hand-made boot volume"

# A list of ours that names what is not ours, or a volume that holds more
# than its list: refused, untouched.
mkdir -p "$work/forged/EFI" "$work/outside"
printf 'precious\n' >"$work/outside/file"
{ echo "# qemu-boot volume: qemu-boot wrote the paths below and removes them when it lays out this directory again"
  echo "/EFI/"
  echo "/EFI/../../outside/file"; } >"$work/forged/.qemu-boot-volume"
expect 1 "no path of a volume" --config "$work/cfg" --efi "$work/app.efi" --volume "$work/forged"
[ -f "$work/outside/file" ] || fail "a forged list removed a file outside the volume"
mkdir -p "$work/grown/EFI"
{ echo "# qemu-boot volume: qemu-boot wrote the paths below and removes them when it lays out this directory again"
  echo "/EFI/"
  echo "/linuxload.cfg"; } >"$work/grown/.qemu-boot-volume"
printf 'cfg\n' >"$work/grown/linuxload.cfg"
printf 'added by hand\n' >"$work/grown/EFI/notes.txt"
ln -s "$work/outside" "$work/grown/link"
before=$(snapshot "$work/grown")
expect 1 "which qemu-boot did not write" --config "$work/cfg" --efi "$work/app.efi" --volume "$work/grown"
ln -s grown "$work/grown-link"
expect 1 "which qemu-boot did not write" --config "$work/cfg" --efi "$work/app.efi" --volume "$work/grown-link"
[ "$(snapshot "$work/grown")" = "$before" ] || fail "--volume changed a volume holding files not its own"

# A log that cannot be written: its own status, before anything is touched.
expect 73 "cannot write the log" --config "$work/cfg" --efi "$work/app.efi" --log "$work/none/log" --volume "$work/vol2"
expect 73 "cannot write the log" --config "$work/cfg" --efi "$work/app.efi" --log "$work"
[ ! -e "$work/vol2" ] || fail "an unwritable log still created the volume"
# A log that is a file going onto the volume would overwrite it.
for src in cfg app.efi upper/LINUXLOAD.CFG; do
	before=$(md5sum <"$work/$src")
	expect 2 "goes onto the volume" --config "$work/cfg" --efi "$work/app.efi" --kernel '' --timeout 1 --retries 0 \
		--log "$work/$src" "/x=$work/upper/LINUXLOAD.CFG"
	[ "$(md5sum <"$work/$src")" = "$before" ] || fail "a log overwrote $src"
done
expect 2 "lies in $work/mine, which goes onto the volume" --config "$work/cfg" --efi "$work/app.efi" \
	--log "$work/mine/notes.txt" "$work/mine"
[ "$(cat "$work/mine/notes.txt")" = "keep me" ] || fail "a log overwrote a file of a DIR"
expect 2 "lies in the volume" --config "$work/cfg" --efi "$work/app.efi" --log "$work/vol3/console" --volume "$work/vol3/"
# A log in the kernel cache would be booted as the kernel by every later run.
mkdir -p "$work/cache"
printf 'MZ' >"$work/cache/linux-image-6.1.0-99-arm64-unsigned.Image"
expect 2 "lies in the kernel cache" --config "$work/cfg" --efi "$work/app.efi" --kernel '' --timeout 1 --retries 0 --kernel-cache "$work/cache" \
	--log "$work/cache/linux-image-6.1.0-99-arm64-unsigned.Image"
[ "$(cat "$work/cache/linux-image-6.1.0-99-arm64-unsigned.Image")" = MZ ] || fail "a log overwrote the cached kernel"
expect 2 "lies in the kernel cache" --config "$work/cfg" --efi "$work/app.efi" --kernel '' --timeout 1 --retries 0 --kernel-cache "$work/cache/" \
	--log "$work/cache/new.log"
[ ! -e "$work/cache/new.log" ] || fail "a refused log was made in the kernel cache"

# Installed without the package that holds BOOTAA64.EFI: what to install.
mkdir -p "$work/prefix/bin" "$work/prefix/share/linuxload"
cp "$qemu_boot" "$work/prefix/bin/qemu-boot"
[ ! -d "$(dirname -- "$qemu_boot")/qemu_boot" ] ||
	cp -R "$(dirname -- "$qemu_boot")/qemu_boot" "$work/prefix/share/linuxload/qemu_boot"
expect_run qemu-boot 69 "install the package linuxload-efi" "$work/prefix/bin/qemu-boot" --config "$work/cfg" --timeout 1 --retries 0
grep -qF "$work/prefix/share/linuxload/BOOTAA64.EFI" "$work/err" || fail "installed: the missing file not named: $(cat "$work/err")"

# Its modules and Python's own come from the installation only, whatever
# the caller's environment and whatever lies beside a link to the program.
mkdir -p "$work/evil/qemu_boot" "$work/linkdir/qemu_boot"
for m in subprocess signal fcntl shutil re tempfile tarfile select errno grp stat getopt time \
	qemu_boot/__init__ qemu_boot/main linkdir/qemu_boot/__init__ linkdir/qemu_boot/main linkdir/subprocess; do
	case $m in linkdir/*) f=$work/$m.py ;; *) f=$work/evil/$m.py ;; esac
	printf 'open("%s/imported", "a").write("%s\\n")\n' "$work" "$m" >"$f"
done
printf 'print("startup ran")\n' >"$work/evil/startup.py"
ln -s "$work/prefix/bin/qemu-boot" "$work/linkdir/qemu-boot"
for program in "$qemu_boot" "$work/linkdir/qemu-boot"; do
	for env in PYTHONPATH=$work/evil PYTHONHOME=$work/evil PYTHONINSPECT=1 PYTHONSTARTUP=$work/evil/startup.py \
		PYTHONSAFEPATH= PYTHONUSERBASE=$work/evil "PYTHONPATH=$work/evil LC_ALL=C" "PYTHONPATH=$work/evil PYTHONUTF8=0"; do
		got=$(env $env "$program" --version 2>"$work/err" </dev/null)
		st=$?
		[ $st = 0 ] && [ "$got" = "qemu-boot $version" ] && [ ! -s "$work/err" ] ||
			fail "$program --version with $env: exit status $st, '$got': $(cat "$work/err")"
		env $env "$program" --config "$work/cfg" --efi "$work/app.efi" --timeout 0 </dev/null >"$work/out" 2>"$work/err"
		st=$?
		[ $st = 2 ] && grep -q "whole number of seconds" "$work/err" && [ ! -s "$work/out" ] ||
			fail "$program --timeout 0 with $env: exit status $st: $(cat "$work/out" "$work/err")"
		[ ! -e "$work/imported" ] || fail "$program with $env imported $(sort -u "$work/imported" | tr '\n' ' ')"
		rm -f "$work/imported"
	done
done

# Its private directory only where it may make one of its own.
TMPDIR=$work/none expect_run qemu-boot 1 "cannot create $work/none/qemu-boot.$(id -u) (TMPDIR)" \
	"$qemu_boot" --config "$work/cfg" --efi "$work/app.efi"
[ ! -e "$work/none" ] || fail "qemu-boot created a missing TMPDIR"
mkdir "$work/linked"
ln -s "$work/mine" "$work/linked/qemu-boot.$(id -u)"
TMPDIR=$work/linked expect_run qemu-boot 1 "is not a directory of this user's" \
	"$qemu_boot" --config "$work/cfg" --efi "$work/app.efi"
[ "$(ls -A "$work/mine")" = notes.txt ] || fail "qemu-boot used a linked private directory"


# Nor in a TMPDIR where another user may rename it, and put links of its
# own in its place; /tmp's sticky bit stops that.
mkdir -m 777 "$work/everyones-tmp"
mkdir -m 1777 "$work/sticky-tmp"
mkdir -p "$work/open/deeper" && chmod 777 "$work/open"
tmpdirs=("everyones-tmp:may be changed by another user" "open/deeper:may be changed by another user"
	"sticky-tmp:no regular file")
if [ "$(id -u)" = 0 ]; then
	mkdir "$work/theirs-tmp" && chown nobody "$work/theirs-tmp"
	tmpdirs+=("theirs-tmp:may be changed by another user")
fi
for t in "${tmpdirs[@]}"; do
	TMPDIR=$work/${t%%:*} expect_run qemu-boot 1 "${t#*:}" "$qemu_boot" --config "$work/cfg" --efi "$work/app.efi" "$work/none"
	case $t in *another*) [ -z "$(ls -A "$work/${t%%:*}")" ] || fail "TMPDIR ${t%%:*}: written to: $(ls -A "$work/${t%%:*}")" ;; esac
done

exit $status
