#!/bin/bash
# SPDX-License-Identifier: MIT
# tools/sign: a signed BOOTAA64.EFI verifies against the certificate and
# nothing else; an encrypted key is decrypted only in memory; refusals
# (wrong passphrase, a key that does not match, an image that is no PE file)
# leave the output untouched; a link planted in another user's directory or
# a signal mid-run harms nothing.
set -u
sign=$(realpath -- "$1") efi=$2 version=$3
. "$(dirname -- "$0")/../../support/check.sh"

# expect WANT-STATUS STDERR-PART ARGS...: every line on standard error is
# the program's own.
expect() {
	expect_run sign "$1" "$2" "$sign" "${@:3}"
	! grep -qv '^linuxload-sign: \|^try .linuxload-sign --help.$' "$work/err" ||
		fail "sign ${*:3}: a message not of linuxload-sign: $(cat "$work/err")"
	! grep -q ': line [0-9]*: ' "$work/err" || fail "sign ${*:3}: the shell's own error: $(cat "$work/err")"
}

# The command line, which needs no signing tools.
"$sign" --help >"$work/out" 2>"$work/err" || fail "--help exits $?"
grep -q '^usage: linuxload-sign ' "$work/out" || fail "--help shows no usage"
[ ! -s "$work/err" ] || fail "--help writes to standard error: $(cat "$work/err")"
[ "$("$sign" --version)" = "linuxload-sign $version" ] || fail "--version: '$("$sign" --version)', want $version"
for option in --help --version; do
	expect_run sign 1 "linuxload-sign: cannot write standard output" sh -c '"$0" "$1" >/dev/full' "$sign" "$option"
done
expect 2 "linuxload-sign: unknown option --bogus" --bogus
expect 2 "linuxload-sign: --help takes no value" --help=yes
expect 2 "linuxload-sign: --key needs an argument" --cert c --key
expect 2 "linuxload-sign: no key" --key= --cert c image
expect 2 "linuxload-sign: one IMAGE and at most one OUTPUT" --key=k --cert=c

[ -n "$efi" ] || { echo "skipped: no BOOTAA64.EFI, the aarch64 cross toolchain is not installed"; exit 77; }
for tool in sbsign sbverify openssl; do
	command -v $tool >/dev/null || { echo "skipped: no $tool (apt-get install sbsigntool openssl)"; exit 77; }
done
outer_tmp=${TMPDIR:-/tmp}
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# A key of our own, encrypted, and a second unrelated one.
for name in owner other; do
	openssl req -new -x509 -newkey rsa:2048 -sha256 -days 1 -subj "/CN=$name test key/" \
		-passout pass:"$name pass" -keyout "$work/$name.key" -out "$work/$name.pem" \
		>/dev/null 2>&1 || { echo "FAIL: openssl cannot make a test key"; exit 1; }
	printf '%s pass\n' "$name" >"$work/$name.pass"
done
cp "$efi" "$work/app.efi"

expect 0 "" --key="$work/owner.key" --cert="$work/owner.pem" --passphrase-file="$work/owner.pass" \
	"$work/app.efi" "$work/signed.efi"
sbverify --cert "$work/owner.pem" "$work/signed.efi" >/dev/null 2>&1 ||
	fail "the signed image does not verify against its certificate"
sbverify --cert "$work/other.pem" "$work/signed.efi" >/dev/null 2>&1 &&
	fail "the signed image verifies against an unrelated certificate"
cmp -s "$efi" "$work/app.efi" || fail "signing into OUTPUT changed IMAGE"
[ "$(stat -c %a "$work/signed.efi")" = "$(printf '%o' $((0666 & ~0$(umask))))" ] ||
	fail "OUTPUT has mode $(stat -c %a "$work/signed.efi") under umask $(umask)"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"

# Signing in place replaces the image only once the signed copy verifies,
# and leaves the files beside it alone, whatever their names.
printf 'mine\n' >"$work/app.efi.signing"
expect 0 "" --key "$work/owner.key" --cert "$work/owner.pem" --passphrase-file "$work/owner.pass" \
	"$work/app.efi"
sbverify --cert "$work/owner.pem" "$work/app.efi" >/dev/null 2>&1 || fail "in place: no signature"
[ "$(cat "$work/app.efi.signing")" = mine ] || fail "in place: app.efi.signing overwritten"
[ -z "$(ls -A "$work" | grep '^\.')" ] || fail "in place: left beside it: $(ls -A "$work" | grep '^\.')"

# A file replaced keeps its owner, group and mode, set-ID bits included (as
# root: a file of nobody's); one with a second hard link, or a symbolic link,
# is refused and left as it was.
owner=$(id -u):$(id -g)
[ "$(id -u)" -ne 0 ] || owner=$(id -u nobody):$(getent group nogroup | cut -d: -f3)
pass=(--key "$work/owner.key" --cert "$work/owner.pem" --passphrase-file "$work/owner.pass")
for mode in 600 640 755 2750; do
	cp "$efi" "$work/kept.efi" && chown "$owner" "$work/kept.efi" && chmod "$mode" "$work/kept.efi" ||
		{ fail "cannot prepare a file of $owner, mode $mode"; continue; }
	expect 0 "" "${pass[@]}" "$work/kept.efi"
	[ "$(stat -c '%u:%g %a' "$work/kept.efi")" = "$owner $mode" ] ||
		fail "signed in place, $owner $mode became $(stat -c '%u:%g %a' "$work/kept.efi")"
	cp "$efi" "$work/kept-in.efi"
	printf 'earlier\n' >"$work/kept-out.efi" && chown "$owner" "$work/kept-out.efi" &&
		chmod "$mode" "$work/kept-out.efi"
	expect 0 "" "${pass[@]}" "$work/kept-in.efi" "$work/kept-out.efi"
	[ "$(stat -c '%u:%g %a' "$work/kept-out.efi")" = "$owner $mode" ] ||
		fail "signed over OUTPUT, $owner $mode became $(stat -c '%u:%g %a' "$work/kept-out.efi")"
	sbverify --cert "$work/owner.pem" "$work/kept-out.efi" >/dev/null 2>&1 || fail "OUTPUT of mode $mode: no signature"
done
# An access control list shows its mask as the group's bits: copied as a
# mode onto a new file it would give the group what only the list's user
# had, and the list itself would be lost. Refused, and left as it was.
if command -v setfacl >/dev/null; then
	cp "$efi" "$work/acl.efi" && chmod 640 "$work/acl.efi" && setfacl -m u:nobody:rw "$work/acl.efi"
	acl_was=$(getfacl -cp "$work/acl.efi")
	expect 1 "linuxload-sign: $work/acl.efi has an access control list" "${pass[@]}" "$work/acl.efi"
	[ "$(getfacl -cp "$work/acl.efi")" = "$acl_was" ] && cmp -s "$efi" "$work/acl.efi" ||
		fail "a refused image with an access control list was changed: $(getfacl -cp "$work/acl.efi" | tr '\n' ' ')"
	rm "$work/acl.efi"
else
	echo "not tried: an OUTPUT with an access control list (no setfacl: apt-get install acl)"
fi
cp "$efi" "$work/linked.efi" && ln "$work/linked.efi" "$work/other-name.efi"
expect 1 "linuxload-sign: $work/linked.efi has 2 hard links" "${pass[@]}" "$work/linked.efi"
expect 1 "linuxload-sign: $work/other-name.efi has 2 hard links" "${pass[@]}" \
	"$work/app.efi" "$work/other-name.efi"
[ "$(stat -c %h "$work/linked.efi")" = 2 ] && cmp -s "$efi" "$work/linked.efi" ||
	fail "a refused image with two hard links was changed"
ln -s linked.efi "$work/symlink.efi"
expect 1 "linuxload-sign: $work/symlink.efi is a symbolic link" "${pass[@]}" "$work/app.efi" "$work/symlink.efi"
[ "$(readlink "$work/symlink.efi")" = linked.efi ] || fail "a refused symbolic link was replaced"
rm "$work/linked.efi" "$work/other-name.efi" "$work/symlink.efi"

cp "$efi" "$work/keep.efi"
: >"$work/empty.pass"
printf 'earlier\n' >"$work/out.efi"
expect 1 "cannot decrypt" --key "$work/owner.key" --cert "$work/owner.pem" \
	--passphrase-file "$work/other.pass" "$work/keep.efi" "$work/out.efi"
expect 1 "cannot decrypt" --key "$work/owner.key" --cert "$work/owner.pem" \
	--passphrase-file "$work/empty.pass" "$work/keep.efi" "$work/out.efi"
expect 1 "sbsign refused" --key "$work/other.key" --cert "$work/owner.pem" \
	--passphrase-file "$work/other.pass" "$work/keep.efi" "$work/out.efi"
printf 'no PE image' >"$work/junk.efi"
expect 1 "sbsign refused" --key "$work/owner.key" --cert "$work/owner.pem" \
	--passphrase-file "$work/owner.pass" "$work/junk.efi" "$work/out.efi"
expect 1 "linuxload-sign: cannot write $work/no/out.efi: " --key "$work/owner.key" \
	--cert "$work/owner.pem" --passphrase-file "$work/owner.pass" "$work/keep.efi" "$work/no/out.efi"
TMPDIR=$work/none expect 1 "linuxload-sign: cannot make a temporary directory in $work/none" \
	--key "$work/owner.key" --cert "$work/owner.pem" "$work/keep.efi" "$work/out.efi"
[ "$(cat "$work/out.efi")" = earlier ] || fail "a refusal touched OUTPUT"
cmp -s "$efi" "$work/keep.efi" || fail "a refusal touched IMAGE"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR after refusals: $(ls -A "$TMPDIR")"

# Names that look like options; an OUTPUT that is a directory.
mkdir "$work/dir"
cp "$efi" "$work/-x.efi"
(cd "$work" &&
	"$sign" --key owner.key --cert owner.pem --passphrase-file owner.pass -- -x.efi --output.efi) \
	>/dev/null 2>&1 || fail "an image named -x.efi was not signed into --output.efi"
sbverify --cert "$work/owner.pem" "$work/--output.efi" >/dev/null 2>&1 || fail "--output.efi does not verify"
expect 1 "no regular file" --key "$work/owner.key" --cert "$work/owner.pem" \
	--passphrase-file "$work/owner.pass" "$work/keep.efi" "$work/dir"
[ -z "$(ls -A "$work/dir")" ] || fail "signing into a directory wrote $(ls -A "$work/dir")"
# A name ending in a newline is that name, not the file without it.
printf 'earlier\n' >"$work/nl.efi"
expect 0 "" "${pass[@]}" "$work/keep.efi" "$work/nl.efi"$'\n'
[ "$(cat "$work/nl.efi")" = earlier ] || fail "signing into 'nl.efi<newline>' replaced nl.efi"
sbverify --cert "$work/owner.pem" "$work/nl.efi"$'\n' >/dev/null 2>&1 || fail "'nl.efi<newline>' does not verify"
rm -f "$work/nl.efi" "$work/nl.efi"$'\n'
# A relative OUTPUT is relative to the current directory, whatever CDPATH
# the caller exported.
mkdir -p "$work/here/d" "$work/cdpath/d"
(cd "$work/here" && CDPATH=$work/cdpath "$sign" "${pass[@]}" "$work/keep.efi" d/out.efi) >"$work/out" 2>&1 ||
	fail "signing into d/out.efi under CDPATH: $(cat "$work/out")"
[ -f "$work/here/d/out.efi" ] && [ -z "$(ls -A "$work/cdpath/d")" ] ||
	fail "with CDPATH set, d/out.efi went to $(cd "$work" && ls -d ./*/d/* | tr '\n' ' ')"
[ ! -s "$work/out" ] || fail "with CDPATH set, linuxload-sign said: $(cat "$work/out")"
rm -rf "$work/here" "$work/cdpath"
# An empty name is no file, least of all IMAGE; a name ending in a slash is
# a directory's, whether or not one exists; a directory nobody may write in
# (as root: a read-only mount) is said so.
expect 2 "linuxload-sign: an empty name is no file" "${pass[@]}" "$work/keep.efi" ""
expect 2 "linuxload-sign: an empty name is no file" "${pass[@]}" "" "$work/out.efi"
expect 1 "linuxload-sign: $work/dir/ is no regular file" "${pass[@]}" "$work/keep.efi" "$work/dir/"
expect 1 "linuxload-sign: $work/new/ is no regular file" "${pass[@]}" "$work/keep.efi" "$work/new/"
[ ! -e "$work/new" ] || fail "signing into new/ made $work/new"
cmp -s "$efi" "$work/keep.efi" || fail "an empty OUTPUT signed IMAGE in place"
mkdir "$work/ro" && printf 'earlier\n' >"$work/ro/out.efi"
if [ "$(id -u)" -eq 0 ]; then
	mount --bind "$work/ro" "$work/ro" && mount -o remount,bind,ro "$work/ro" "$work/ro" &&
		expect 1 "linuxload-sign: cannot write $work/ro/out.efi: Read-only file system" \
			"${pass[@]}" "$work/keep.efi" "$work/ro/out.efi"
	umount "$work/ro"
	# OUTPUT on another file system than TMPDIR, where the copy is made.
	mkdir "$work/fs" && mount -t tmpfs -o size=4m tmpfs "$work/fs" &&
		expect 0 "" "${pass[@]}" "$work/keep.efi" "$work/fs/out.efi" &&
		sbverify --cert "$work/owner.pem" "$work/fs/out.efi" >/dev/null 2>&1 &&
		[ "$(ls -A "$work/fs")" = out.efi ] || fail "OUTPUT on a tmpfs: $(ls -A "$work/fs" | tr '\n' ' ')"
	umount "$work/fs"
else
	chmod 555 "$work/ro"
	expect 1 "linuxload-sign: cannot write $work/ro/out.efi: Permission denied" \
		"${pass[@]}" "$work/keep.efi" "$work/ro/out.efi"
	chmod 755 "$work/ro"
fi
[ "$(ls -A "$work/ro")" = out.efi ] && [ "$(cat "$work/ro/out.efi")" = earlier ] ||
	fail "a read-only directory now holds: $(ls -A "$work/ro")"

mkfifo "$work/fifo"
expect 2 "no key" --cert "$work/owner.pem" "$work/keep.efi"
expect 2 "no certificate" --key "$work/owner.key" "$work/keep.efi"
expect 2 "one IMAGE" --key "$work/owner.key" --cert "$work/owner.pem"
expect 2 "unknown option" --bogus
expect 1 "cannot read the image" --key "$work/owner.key" --cert "$work/owner.pem" "$work/fifo"
expect 1 "cannot read the key" --key "$work/fifo" --cert "$work/owner.pem" "$work/keep.efi"
expect 1 "linuxload-sign: $work/fifo is no regular file" "${pass[@]}" "$work/keep.efi" "$work/fifo"
expect 1 "linuxload-sign: sbsign refused /proc/self/status" "${pass[@]}" /proc/self/status "$work/out.efi"
[ -p "$work/fifo" ] || fail "signing into a FIFO replaced it"
expect 1 "cannot read the passphrase file" --key "$work/owner.key" --cert "$work/owner.pem" \
	--passphrase-file "$work/none" "$work/keep.efi"
# An encrypted key without a passphrase file is refused before sbsign could
# ask for the passphrase on the terminal; an empty FILE is no file name.
expect 1 "linuxload-sign: the key $work/owner.key is encrypted: give --passphrase-file FILE" \
	--key "$work/owner.key" --cert "$work/owner.pem" "$work/keep.efi" "$work/out.efi"
expect 2 "linuxload-sign: --passphrase-file needs a file name" --key "$work/owner.key" \
	--cert "$work/owner.pem" --passphrase-file= "$work/keep.efi" "$work/out.efi"
[ "$(cat "$work/out.efi")" = earlier ] || fail "a refused key touched OUTPUT"

# A signal mid-run, sent as each tool starts: the tool's EXIT trap leaves
# neither a temporary file nor a partial copy, IMAGE and OUTPUT stay whole
# (OUTPUT is the earlier file or the signed one); SIGKILL, which no trap
# sees, leaves no decrypted key behind.
mkdir "$work/wrap" "$work/sig"
for tool in mktemp sbsign cat mv; do
	real=$(command -v $tool)
	# Only the first run of the tool by linuxload-sign itself is signalled.
	cat >"$work/wrap/$tool" <<EOF
#!/bin/bash
{ read -r -d '' shell && read -r -d '' script; } </proc/\$PPID/cmdline
if [ "\$script" = "$sign" ] && [ ! -e "$work/reached" ]; then
	: >"$work/reached"
	kill -\$(<"$work/signal") \$PPID
fi
exec $real "\$@"
EOF
	chmod 755 "$work/wrap/$tool"
	for signal in TERM INT HUP KILL; do
		echo "$signal" >"$work/signal"
		rm -f "$work/reached" "$work/sig"/out.efi "$work/sig"/.out.efi.*
		rm -rf "$TMPDIR" && mkdir "$TMPDIR"
		printf 'earlier\n' >"$work/sig/out.efi"
		# The braces keep the shell's own word of how the run ended off the log.
		{ PATH=$work/wrap:$PATH "$sign" "${pass[@]}" "$work/keep.efi" "$work/sig/out.efi" >/dev/null; } 2>/dev/null
		[ -e "$work/reached" ] || fail "$signal as $tool starts: $tool was never run"
		# Killed outright, it can only leave the copy it was writing.
		[ "$(ls -A "$work/sig" | grep -v "^\.out\.efi\.[[:alnum:]]\{10\}\$" )" = out.efi ] &&
			{ [ $signal = KILL ] || [ "$(ls -A "$work/sig")" = out.efi ]; } || fail "$signal as $tool starts: beside OUTPUT: $(ls -A "$work/sig" | tr '\n' ' ')"
		printf 'earlier\n' | cmp -s - "$work/sig/out.efi" ||
			sbverify --cert "$work/owner.pem" "$work/sig/out.efi" >/dev/null 2>&1 ||
			fail "$signal as $tool starts: OUTPUT neither the earlier file nor signed"
		if [ $signal = KILL ]; then
			! grep -rlq 'PRIVATE KEY' "$TMPDIR" ||
				fail "KILL as $tool starts: a decrypted key left in TMPDIR: $(grep -rl 'PRIVATE KEY' "$TMPDIR")"
		else
			[ -z "$(ls -A "$TMPDIR")" ] || fail "$signal as $tool starts: left in TMPDIR: $(ls -A "$TMPDIR")"
		fi
	done
	rm "$work/wrap/$tool"
done
cmp -s "$efi" "$work/keep.efi" || fail "a signal mid-run touched IMAGE"

# Another user's directory: that user (nobody, when run as root) swaps each
# new name in it for a link to a file of the caller's, as fast as it can,
# while the caller signs a file of theirs in place. Nothing written, and no
# owner or mode set, may reach the caller's file; a success leaves a signed
# image.
racer='
import os, sys, time
d, name, victim, flag = sys.argv[1:5]
end = time.monotonic() + 30
swaps = 0
while time.monotonic() < end and os.path.exists(flag):
    for e in os.scandir(d):
        if e.name.startswith("." + name + ".") and not e.is_symlink():
            try:
                os.unlink(e.path)
                os.symlink(victim, e.path)
                swaps += 1
            except OSError:
                pass
print(swaps)
'
as_other=()
[ "$(id -u)" -ne 0 ] || as_other=(setpriv --reuid nobody --regid nogroup --clear-groups)
hostile=$(TMPDIR=$outer_tmp mktemp -d) && chmod 755 "$hostile" && mkdir "$hostile/d" && chown "$owner" "$hostile/d"
trap 'rm -rf "$work" "$hostile"' EXIT
for try in 1 2 3; do
	rm -f "$work/victim" "$hostile"/d/* "$hostile"/d/.??*
	printf 'secret\n' >"$work/victim" && chmod 600 "$work/victim"
	victim_was=$(stat -c '%u:%g %a %s' "$work/victim")
	cp "$efi" "$hostile/d/kept.efi" && chown "$owner" "$hostile/d/kept.efi"
	: >"$hostile/racing"
	"${as_other[@]}" /usr/bin/python3 -c "$racer" "$hostile/d" kept.efi "$work/victim" "$hostile/racing" >"$hostile/swaps" &
	racer_pid=$!
	"$sign" "${pass[@]}" "$hostile/d/kept.efi" >/dev/null 2>"$work/err"
	got=$?
	rm "$hostile/racing"
	wait "$racer_pid"
	[ "$(cat "$hostile/swaps")" -gt 0 ] 2>/dev/null || fail "try $try: the racer swapped no name: $(cat "$hostile/swaps")"
	[ "$(stat -c '%u:%g %a %s' "$work/victim")" = "$victim_was" ] && [ "$(cat "$work/victim")" = secret ] ||
		fail "try $try: a link planted in another user's directory led the signer to $(stat -c '%u:%g %a %s' "$work/victim")"
	case $got in
	0) sbverify --cert "$work/owner.pem" "$hostile/d/kept.efi" >/dev/null 2>&1 ||
		fail "try $try: success, but kept.efi does not verify" ;;
	1) grep -q '^linuxload-sign: ' "$work/err" || fail "try $try: status 1 without a message: $(cat "$work/err")" ;;
	*) fail "try $try: status $got: $(cat "$work/err")" ;;
	esac
done

exit $status
