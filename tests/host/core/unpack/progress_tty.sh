#!/bin/bash
# SPDX-License-Identifier: MIT
# A compressed kernel's load shows its progress on a terminal twice, as the
# compressed file is read and as it is decompressed, each ending with the
# file's whole size; the clock runs fast (fast_clock.so), so that a few
# pieces last seconds on it.
#
# usage: progress_tty.sh BOOTSIM MKIMAGE FAST_CLOCK_SO
set -euo pipefail
bootsim=$1 mkimage=$2 clock=$3
command -v script >/dev/null || { echo "no script(1) from util-linux: no terminal to run on"; exit 77; }
command -v xz >/dev/null || { echo "no xz to compress the kernel with"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$mkimage" Image 65536
# Noise compresses little: the xz file holds many of the pieces fed at a time.
head -c $((12 << 20)) /dev/urandom >>Image
xz -0 -T1 --check=crc32 -c Image >Image.xz
size=$(stat -c %s Image.xz)
total=$(awk -v s="$size" 'BEGIN { printf "%d.%d", s / 1048576, (s % 1048576) * 10 / 1048576 }')

export LD_PRELOAD=$clock ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
printf -v cmd '%q ' "$bootsim" -c 'linux Image.xz'
script -q -e -c "$cmd" tty.txt </dev/null >/dev/null || { echo "FAIL: bootsim exited $?"; cat -A tty.txt; exit 1; }
# One terminal line per load; the decompression's is redrawn as it goes.
loads=$(grep -c 'kernel: ' tty.txt || true)
going=$(awk -v t="$total" 'index($0, "kernel: ") {
		n = split($0, draws, "\r"); below = 0
		for (i = 1; i <= n; i++) if (draws[i] ~ /^kernel: / && draws[i] !~ "^kernel: " t " of ") below = 1
		if (below && index($0, "kernel: " t " of " t " MiB")) going++
	} END { print going + 0 }' tty.txt)
if [ "$loads" -lt 2 ] || [ "$going" -lt 1 ]; then
	echo "FAIL: $loads lines of progress (want the read and the decompression), $going redrawn up to $total of $total MiB:"
	cat -A tty.txt | head -20
	exit 1
fi
echo "the read and the decompression each showed their progress"
