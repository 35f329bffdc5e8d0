#!/bin/bash
# SPDX-License-Identifier: MIT
# newc_compare finds what the benchmark's archive check relies on it to find:
# the same set in another sibling order passes; changed data, a missing or
# extra entry, a changed type, an entry before its directory, a cut archive
# and bytes after the trailer fail.
#   newc_compare_test.sh NEWC_COMPARE
set -euo pipefail
compare=$1
for tool in cpio bsdtar; do
	command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p src/a/b && printf 'one\n' >src/a/x && printf 'two\n' >src/a/b/y && : >src/a/empty
printf 'a\na/x\na/b\na/b/y\na/empty\n' >list
printf 'a\na/empty\na/b\na/b/y\na/x\n' >reordered
newc() { (cd src && cpio -o -H newc --quiet <"../$1") >"$2"; }
newc list base.img
newc reordered reordered.img
(cd src && bsdtar -c -n --format newc -f ../bsdtar.img -T ../list)

failures=0
expect() { # STATUS TEXT ARCHIVES...
	local want=$1 text=$2 out status=0
	shift 2
	out=$("$compare" "$@") || status=$?
	if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
		echo "FAIL: newc_compare $* gave $status, wanted $want and '$text':"
		echo "$out"
		failures=$((failures + 1))
	fi
}

expect 0 "same set of (name, type, data)" cpio=base.img bsdtar=bsdtar.img reordered=reordered.img
expect 0 "entries in another order" cpio=base.img reordered=reordered.img

printf 'ONE\n' >src/a/x
newc list changed.img
expect 1 "in the data of a/x" base=base.img changed=changed.img
printf 'one\n' >src/a/x

printf 'a\na/x\na/b\na/b/y\n' >fewer
newc fewer fewer.img
expect 1 "base has a/empty, fewer does not" base=base.img fewer=fewer.img
expect 1 "base has a/empty, fewer does not" fewer=fewer.img base=base.img

rm src/a/empty && mkdir src/a/empty
newc list retyped.img
expect 1 "in the type of a/empty" base=base.img retyped=retyped.img

printf 'a/x\na\na/b\na/b/y\na/empty\n' >child_first
newc child_first child_first.img
expect 1 "a/x comes before its directory a" base=base.img child_first=child_first.img

head -c 200 base.img >cut.img
expect 1 "no room for a header" base=base.img cut=cut.img
cp base.img tail.img && printf 'x' >>tail.img
expect 1 "after the trailer" base=base.img tail=tail.img
cp base.img magic.img && printf '070702' | dd of=magic.img bs=1 conv=notrunc status=none
expect 1 "magic is not 070701" base=base.img magic=magic.img

[ "$failures" -eq 0 ] && echo "newc_compare: every case as expected"
exit $((failures != 0))
