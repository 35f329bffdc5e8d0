#!/bin/bash
# SPDX-License-Identifier: MIT
# Whole processes, one run: bootsim's "linux Image.gz" against
# "gzip -dc Image.gz >/dev/null" on the same file (goal <= 0.6), and
# "linux Image.zst" against "zstd -dc" (goal <= 1.0); bootsim's peak memory
# beyond the kernel's pages against the Image's size (goal <= 1.0: one
# Image-sized buffer). The Image is the stock kernel when qemu-boot has
# fetched it, else a 32 MiB fixture with text-like contents.
#
#   benchmarks/unpack_vs_tools.sh [BUILD_DIR]     (default build/plain; RUNS=7)
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build/plain}" && pwd)
runs=${RUNS:-7}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "unpack_vs_tools: RUNS must be a whole number from 1" >&2; exit 2; }
bootsim=$build/host/bootsim/bootsim
mkimage=$build/tools/linuxload-mkimage
for tool in "$bootsim" "$mkimage"; do
	[ -x "$tool" ] || { echo "unpack_vs_tools: $tool is not built" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cache=${XDG_CACHE_HOME:-${HOME:-}/.cache}/linuxload
stock=$(find "$cache" -maxdepth 1 -name 'linux-image-*-arm64-unsigned.Image' 2>/dev/null | sort | tail -1)
if [ -n "$stock" ]; then
	cp "$stock" "$work/Image"
	echo "Image: the stock kernel $(basename "$stock"), $(stat -c %s "$work/Image") bytes"
else
	"$mkimage" "$work/Image" 4096
	# Text-like bytes compress about as a kernel does.
	head -c $((32 << 20)) /dev/urandom | base64 -w 0 | head -c $((32 << 20)) >>"$work/Image"
	echo "Image: a fixture of $(stat -c %s "$work/Image") bytes (no stock kernel in $cache)"
fi
gzip -9 -n -c "$work/Image" >"$work/Image.gz"
have_zstd=0
if command -v zstd >/dev/null; then
	zstd -q -19 -T0 -c "$work/Image" >"$work/Image.zst"
	have_zstd=1
fi

run_bootsim() { "$bootsim" -c "linux $work/$1" >/dev/null 2>"$work/bootsim.err"; }
run_gzip() { gzip -dc "$work/Image.gz" >/dev/null; }
run_zstd() { zstd -q -dc "$work/Image.zst" >/dev/null; }
# The same bootsim on the Image itself: what the decompression adds.
run_plain() { run_bootsim Image; }

. "$(dirname -- "$0")/support/timing.sh"

declare -A seconds
# measure NAME COMMAND...: a warm-up, then $runs runs of each, interleaved.
measure() {
	local -a names=("$@") name r t
	local -A times=()
	for name in "${names[@]}"; do
		eval "run_$name" || { echo "$name failed: $(cat "$work/bootsim.err")"; exit 1; }
		times[$name]=""
	done
	for ((r = 0; r < runs; r++)); do
		for name in "${names[@]}"; do
			t=$(time_once "run_$name")
			[ "$t" = failed ] && { echo "$name failed in run $r"; exit 1; }
			times[$name]+=" $t"
		done
	done
	for name in "${names[@]}"; do
		# shellcheck disable=SC2086
		seconds[$name]=$(median ${times[$name]})
		printf '%-14s median of %d runs %s s\n' "$name" "$runs" "${seconds[$name]}"
	done
}

run_linux_gz() { run_bootsim Image.gz; }
run_linux_zst() { run_bootsim Image.zst; }
if [ $have_zstd = 1 ]; then
	measure linux_gz gzip linux_zst zstd plain
else
	measure linux_gz gzip plain
fi

ratio() { # WHAT OVER UNDER NOTE
	awk -v w="$1" -v o="${seconds[$2]}" -v u="${seconds[$3]}" -v note="$4" \
		'BEGIN { printf "ratio %s = %.2f (%s)\n", w, o / u, note }'
}
ratio "bootsim linux Image.gz / gzip -dc" linux_gz gzip "goal <= 0.6"
if [ $have_zstd = 1 ]; then
	ratio "bootsim linux Image.zst / zstd -dc" linux_zst zstd "goal <= 1.0"
else
	echo "ratio bootsim linux Image.zst / zstd -dc: not measured (no zstd program)"
fi

# Peak resident memory of the whole process, Image.gz against the Image:
# the difference is what the decompression holds beyond the kernel's pages.
peak() { /usr/bin/env time -f %M "$bootsim" -c "linux $work/$1" 2>&1 >/dev/null | tail -1; }
if [ -x /usr/bin/time ]; then
	plain_kib=$(peak Image)
	gz_kib=$(peak Image.gz)
	awk -v p="$plain_kib" -v g="$gz_kib" -v s="$(stat -c %s "$work/Image")" \
		'BEGIN { printf "ratio bootsim peak memory of linux Image.gz beyond linux Image / Image size = %.2f (goal <= 1.0; %d KiB against %d KiB)\n", (g - p) * 1024 / s, g, p }'
else
	echo "ratio bootsim peak memory: not measured (no /usr/bin/time)"
fi
