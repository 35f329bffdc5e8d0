#!/bin/bash
# SPDX-License-Identifier: MIT
# --module FILE: a FILE without a slash is in the current directory, as for
# every other path option, never a library found on the system's search path.
# usage: module_lookup.sh BOOTSIM MODULE
set -u
bootsim=$1 module=$2
. "$(dirname -- "$0")/../support/check.sh"
mkdir -p "$work/sub" "$work/empty"
cp "$module" "$work/ours.mod"
cp "$module" "$work/libc.so.6"
cp "$module" "$work/sub/linuxload.mod"

# loads DIR NAME: the module given as NAME from DIR registered "linux".
loads() {
	(cd "$1" && "$bootsim" --module "$2" -c help) >"$work/out" 2>"$work/err" &&
		grep -q '^linux ' "$work/out" ||
		fail "--module $2 in $1: $(cat "$work/out" "$work/err")"
}
loads "$work" ours.mod
loads "$work" libc.so.6
loads "$work" sub/linuxload.mod
loads "$work/sub" ../ours.mod
loads / "$work/ours.mod"

# A system library's name in a directory without such a file is not found.
for name in libc.so.6 libdl.so.2 libfdt.so.1; do
	(cd "$work/empty" && "$bootsim" --module "$name" -c help) >"$work/out" 2>"$work/err"
	got=$?
	[ $got -ne 0 ] || fail "--module $name loaded something: $(cat "$work/out")"
	grep -qF "cannot load module: ./$name: cannot open shared object file" "$work/err" ||
		fail "--module $name: $(cat "$work/err")"
done
exit $status
