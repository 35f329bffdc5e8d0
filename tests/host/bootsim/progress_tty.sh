#!/bin/bash
# SPDX-License-Identifier: MIT
# bootsim on a terminal shows how a long load goes, on one line of standard
# error; off a terminal, or with "set progress=0", nothing of it. The clock
# is made to run fast (fast_clock.so), so that a load of a few pieces lasts
# seconds on it.
#
# usage: progress_tty.sh BOOTSIM MKIMAGE FAST_CLOCK_SO
set -euo pipefail
bootsim=$1 mkimage=$2 clock=$3
command -v script >/dev/null || { echo "no script(1) from util-linux: no terminal to run on"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$mkimage" Image 65536
head -c $((24 << 20)) /dev/zero >big.img
printf 'x' >small.img

# The sanitizers' runtime wants to come first; the clock only replaces one call.
export LD_PRELOAD=$clock ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
lines=(-c 'linux Image' -c 'initrd big.img small.img' -c 'initrd small.img')
on_terminal() { # ARGS...: bootsim on a terminal, what it showed in tty.txt
	local cmd
	printf -v cmd '%q ' "$bootsim" "$@"
	script -q -e -c "$cmd" tty.txt </dev/null >/dev/null
}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

on_terminal "${lines[@]}" || fail "bootsim on a terminal exited $?"
tr -d '\r' <tty.txt | grep -q 'initrd: [0-9.]* of 24.0 MiBinitrd: ' ||
	fail "no redrawn progress line on the terminal: $(od -c tty.txt | head -20)"
grep -q $'\rinitrd: 24.0 of 24.0 MiB\r\n' tty.txt ||
	fail "the progress line does not end with the load's last figures: $(od -c tty.txt | tail -20)"
[ "$(grep -c 'MiB' tty.txt)" = 1 ] || fail "a progress line for a short load: $(cat -A tty.txt)"

on_terminal -c 'set progress=0' "${lines[@]}" || fail "bootsim with progress=0 exited $?"
! grep -q 'MiB' tty.txt || fail "progress shown with progress=0: $(cat -A tty.txt)"

"$bootsim" "${lines[@]}" </dev/null >out.txt 2>err.txt || fail "bootsim off a terminal exited $?"
! grep -q 'MiB' out.txt err.txt || fail "progress shown off a terminal: $(cat -A err.txt)"
[ "$failed" = 0 ] && echo "progress shown on a terminal only"
exit "$failed"
