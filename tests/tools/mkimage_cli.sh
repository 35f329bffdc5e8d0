#!/bin/bash
# SPDX-License-Identifier: MIT
# linuxload-mkimage's command line: what it writes, what it refuses, and that
# a refusal leaves an existing FILE as it was.
set -u
mkimage=$1
. "$(dirname -- "$0")/../support/check.sh"
cd "$work" || exit 1

# STATUS SIZE-WRITTEN STDERR-PART ARGS... (SIZE-WRITTEN "-": FILE untouched)
while IFS='|' read -r want size part args; do
	[ -n "$want" ] || continue
	printf 'earlier' >image
	eval "set -- $args"
	expect_run mkimage "$want" "$part" "$mkimage" "$@"
	if [ "$size" = - ]; then
		[ "$(cat image)" = earlier ] || fail "mkimage $args: FILE changed"
	else
		[ "$(stat -c %s image)" = "$size" ] || fail "mkimage $args: $(stat -c %s image) bytes, want $size"
	fi
	[ ! -s "$work/out" ] || fail "mkimage $args: standard output: $(cat "$work/out")"
	if [ "$want" = 2 ]; then
		grep -q '^usage: linuxload-mkimage' "$work/err" || fail "mkimage $args: no usage line"
	elif [ "$want" = 1 ]; then
		! grep -q 'usage:' "$work/err" || fail "mkimage $args: a usage line for a failure"
	fi
done <<'TABLE'
0|65536||image 65536
0|512||image 0x200
0|4096||--type=plain image 4096
0|600||-tbad-magic image 600
0|10||--ty short image 10
0|1||-t short image 1
1|-|linuxload-mkimage: image size must be from 512 to 4294967295 bytes|image 0
1|-|linuxload-mkimage: image size must be from 512 to 4294967295 bytes|image 511
1|-|linuxload-mkimage: image size must be from 512 to 4294967295 bytes|image 4294967296
1|-|linuxload-mkimage: a short image has from 1 to 511 bytes|-t short image 0
1|-|linuxload-mkimage: a short image has fewer than 512 bytes|-t short image 512
2|-|linuxload-mkimage: SIZE must be a byte count, got '-5'|image -5
2|-|linuxload-mkimage: SIZE must be a byte count, got ' 5'|image ' 5'
2|-|linuxload-mkimage: SIZE must be a byte count, got '5x'|image 5x
2|-|linuxload-mkimage: SIZE must be a byte count, got '99999999999999999999'|image 99999999999999999999
2|-|linuxload-mkimage: unknown image kind 'zimage'|-t zimage image 4096
2|-|linuxload-mkimage: FILE and SIZE are needed|image
2|-|linuxload-mkimage: FILE and SIZE are needed|image 4096 more
2|-|linuxload-mkimage: unknown option --bogus|--bogus=1 image 4096
2|-|linuxload-mkimage: unknown option -x|-x image 4096
2|-|linuxload-mkimage: option --type needs a value|--type
2|-|linuxload-mkimage: option --help takes no value|--help=yes
2|-|linuxload-mkimage: the FILE name is empty|'' 4096
1|-|linuxload-mkimage: cannot write missing/image|missing/image 4096
TABLE

# --zboot: a container around an Image file, whose payload is that Image.
"$mkimage" src 65536 || fail "no fixture for --zboot"
for method in gzip zstd; do
	expect_run mkimage 0 "" "$mkimage" --zboot "$method" image src
	[ "$(head -c 8 image | od -An -c | tr -d ' ')" = 'MZ\0\0zimg' ] || fail "--zboot $method: no MZ, zimg"
	name=$(dd if=image bs=1 skip=24 count=8 status=none | tr -d '\0')
	[ "$name" = "$([ $method = gzip ] && echo gzip || echo zstd22)" ] || fail "--zboot $method: method '$name'"
done
expect_run mkimage 0 "" "$mkimage" --zboot gzip image src
tail -c +4097 image | gzip -dc 2>/dev/null | cmp -s - src || fail "--zboot gzip: the payload is not the Image"
while IFS='|' read -r want part args; do
	printf 'earlier' >image
	eval "set -- $args"
	expect_run mkimage "$want" "$part" "$mkimage" "$@"
	[ "$(cat image)" = earlier ] || fail "mkimage $args: FILE changed"
done <<'TABLE'
2|linuxload-mkimage: --zboot takes gzip or zstd, not 'lzo'|--zboot lzo image src
2|linuxload-mkimage: --zboot wraps an Image file: it takes no --type|-t plain --zboot gzip image src
2|linuxload-mkimage: FILE and IMAGE are needed|--zboot gzip image
1|linuxload-mkimage: cannot open missing: No such file or directory|--zboot zstd image missing
1|linuxload-mkimage: cannot read .: Is a directory|--zboot gzip image .
1|linuxload-mkimage: /dev/null: an Image of 1 to 4294967295 bytes is needed|--zboot gzip image /dev/null
TABLE

# "--" before a FILE that looks like an option; options after the operands
# are operands.
expect_run mkimage 0 "" "$mkimage" -- -t 4096
[ "$(stat -c %s -- -t 2>/dev/null)" = 4096 ] || fail "-- -t 4096 did not write ./-t"
expect_run mkimage 2 "FILE and SIZE are needed" "$mkimage" image 4096 -t plain

# An image bigger than the memory it may take is a failure of its own, with
# the program's name, and FILE stays. A sanitizer build cannot start under a
# small address-space limit, so there the check is skipped.
if { sh -c 'ulimit -v 400000 && exec "$0" --version' "$mkimage"; } >/dev/null 2>&1; then
	printf 'earlier' >image
	expect_run mkimage 1 "linuxload-mkimage: cannot hold an image of 4294967295 bytes in memory" \
		sh -c 'ulimit -v 400000 && exec "$0" image 4294967295' "$mkimage"
	! grep -qv '^linuxload-mkimage: ' "$work/err" || fail "big image: a message without the name: $(cat "$work/err")"
	[ "$(cat image)" = earlier ] || fail "big image: FILE changed"
else
	echo "skipped: $mkimage cannot start under ulimit -v 400000 (a sanitizer build)"
fi

"$mkimage" --help >"$work/out" 2>"$work/err" || fail "--help exits $?"
grep -q '^usage: linuxload-mkimage ' "$work/out" || fail "--help shows no usage: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "--help writes to standard error: $(cat "$work/err")"
version=$("$mkimage" --version) || fail "--version exits $?"
[[ $version =~ ^linuxload-mkimage\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version prints '$version'"
for option in --help --version; do
	expect_run mkimage 1 "linuxload-mkimage: cannot write standard output: No space left on device" \
		sh -c '"$0" "$1" >/dev/full' "$mkimage" "$option"
done
exit $status
