#!/bin/bash
# SPDX-License-Identifier: MIT
# Whole processes, one run: bootsim wrapping 10,000 files in 1,000
# directories into a dumped image, against GNU cpio and bsdtar writing the
# same set as newc (and bootsim again given the names relative to the set,
# as cpio is); bootsim's cost per file at 100,000 files against 10,000; the
# system calls per file of bootsim and cpio; and a check that the three
# archives hold the same entries. newc_visits then times bootsim's system
# calls alone in one process, file by file as cpio makes them and in the
# module's two passes, to show what the second visit of each file costs.
#
#   benchmarks/newc_vs_cpio.sh [BUILD_DIR]     (default build/plain; RUNS=7)
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build/plain}" && pwd)
runs=${RUNS:-7}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "newc_vs_cpio: RUNS must be a whole number from 1" >&2; exit 2; }
bootsim=$build/host/bootsim/bootsim
compare=$build/benchmarks/newc_compare
visits=$build/benchmarks/newc_visits
for tool in "$bootsim" "$compare" "$visits" "$build/tools/linuxload-mkimage"; do
	[ -x "$tool" ] || { echo "newc_vs_cpio: $tool is not built" >&2; exit 2; }
done
for tool in cpio bsdtar; do
	command -v $tool >/dev/null || { echo "newc_vs_cpio: $tool is not installed" >&2; exit 2; }
done
# bootsim holds every file of the command open until the image is written.
ulimit -n "$(ulimit -Hn)"

# 110,000 small files: made and removed in memory where /dev/shm allows, as a
# disk mounted with discard makes removing them slow; every tool reads them
# and writes its archive there alike.
parent=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
work=$(mktemp -d "$parent/newc_vs_cpio.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/tools/linuxload-mkimage" "$work/Image" 65536

# make_set N: N files of 16 to 527 bytes, ten to a directory, under
# $work/src-N; the list of names (each directory before its files) in
# $work/list-N and bootsim's script in $work/boot-N; $work/boot-rel-N names
# the files relative to the set's directory, as cpio gets them.
make_set() {
	local n=$1 src=$work/src-$1 i d f line size
	local -a names=()
	mkdir -p "$src"
	for ((i = 0; i < n; i++)); do
		printf -v d 'd%05d' $((i / 10))
		f=$d/f$((i % 10))
		if ((i % 10 == 0)); then
			mkdir "$src/$d"
			names+=("$d")
		fi
		names+=("$f")
		size=$((16 + (i * 7919) % 512))
		printf -v line '%0*d\n' $((size - 1)) "$i"
		printf '%s' "$line" >"$src/$f"
	done
	printf '%s\n' "${names[@]}" >"$work/list-$n"
	{
		printf 'linux %s/Image\n' "$work"
		printf 'initrd'
		for f in "${names[@]}"; do
			[[ $f == */* ]] && printf ' newc:%s:%s/%s' "$f" "$src" "$f"
		done
		printf '\nboot\n'
	} >"$work/boot-$n"
	sed "s| newc:\([^:]*\):$src/| newc:\1:|g" "$work/boot-$n" >"$work/boot-rel-$n"
}

# A kernel that takes over makes bootsim exit 0 even after a failed
# "initrd": the error it printed is what tells.
run_bootsim() {
	"$bootsim" --dump "$work/out-$1/dump" "$work/boot-$1" >"$work/out-$1/bootsim.log" 2>&1 &&
		! grep -q '^error: ' "$work/out-$1/bootsim.log"
}
run_bootsim_rel() {
	(cd "$work/src-$1" && "$bootsim" --dump "$work/out-$1/dump-rel" "$work/boot-rel-$1" \
		>"$work/out-$1/bootsim-rel.log" 2>&1) && ! grep -q '^error: ' "$work/out-$1/bootsim-rel.log"
}
run_cpio() {
	(cd "$work/src-$1" && cpio -o -H newc --quiet <"$work/list-$1" >"$work/out-$1/cpio.img")
}
run_bsdtar() {
	(cd "$work/src-$1" && bsdtar -c -n --format newc -f "$work/out-$1/bsdtar.img" -T "$work/list-$1")
}

. "$(dirname -- "$0")/support/timing.sh"

declare -A seconds
# measure N TOOL...: a warm-up, then $runs runs of each tool, interleaved.
measure() {
	local n=$1 tool r t
	local -a tools=()
	local -A times=()
	shift
	mkdir -p "$work/out-$n"
	for tool in "$@"; do
		if ! run_$tool "$n"; then
			echo "$tool with $n files failed:"
			[ -f "$work/out-$n/bootsim.log" ] && grep -m3 . "$work/out-$n/bootsim.log"
			continue
		fi
		tools+=("$tool")
		times[$tool]=""
	done
	for ((r = 0; r < runs; r++)); do
		for tool in "${tools[@]}"; do
			t=$(time_once run_$tool "$n")
			[ "$t" = failed ] && { echo "$tool with $n files failed in run $r"; exit 1; }
			times[$tool]+=" $t"
		done
	done
	for tool in "${tools[@]}"; do
		# shellcheck disable=SC2086
		seconds[$tool-$n]=$(median ${times[$tool]})
		printf '%-8s %6d files: median of %d runs %s s, %.2f us per file\n' "$tool" "$n" "$runs" \
			"${seconds[$tool-$n]}" "$(awk -v s="${seconds[$tool-$n]}" -v n="$n" 'BEGIN { print s / n * 1e6 }')"
	done
}

ratio() { # WHAT OVER UNDER NOTE
	if [ -n "${seconds[$2]:-}" ] && [ -n "${seconds[$3]:-}" ]; then
		awk -v w="$1" -v o="${seconds[$2]}" -v u="${seconds[$3]}" -v note="$4" \
			'BEGIN { printf "ratio %s = %.2f (%s)\n", w, o / u, note }'
	else
		echo "ratio $1: not measured"
	fi
}

check() { # N
	local n=$1 out=$work/out-$1
	run_bootsim "$n" || { echo "check at $n files: bootsim failed"; return 1; }
	run_cpio "$n" && run_bsdtar "$n"
	echo "check at $n files (entries compared as a set of (name, type, data); a directory's entries may come in any order):"
	"$compare" bootsim="$out/dump/initrd.img" cpio="$out/cpio.img" bsdtar="$out/bsdtar.img" | sed 's/^/  /'
	local status=${PIPESTATUS[0]}
	# The same names, relative: the same image to the byte.
	if [ -f "$out/dump-rel/initrd.img" ] && ! cmp -s "$out/dump/initrd.img" "$out/dump-rel/initrd.img"; then
		echo "  bootsim with relative names wrote another image"
		status=1
	fi
	return "$status"
}

echo "making 10,000 and 100,000 files..."
make_set 10000
make_set 100000
echo "descriptor limit: $(ulimit -n)"
measure 10000 bootsim bootsim_rel cpio bsdtar
runs=$(((runs + 1) / 2)) measure 100000 bootsim

status=0
check 10000 || status=1
if [ -n "${seconds[bootsim-100000]:-}" ]; then
	check 100000 || status=1
fi
ratio "cpio / bootsim at 10000 files" cpio-10000 bootsim-10000 "goal >= 1.1"
ratio "bsdtar / bootsim at 10000 files" bsdtar-10000 bootsim-10000 "goal >= 1.1"
ratio "cpio / bootsim with cpio's relative names at 10000 files" cpio-10000 bootsim_rel-10000 "for comparison"
# System calls per file of one run each, where strace is at hand.
calls_per_file() { # N TOOL
	local n=$1 count
	count=$(strace -f -c -o /dev/stdout bash -c "$(declare -f run_$2); work=$work; bootsim=$bootsim; run_$2 $n" 2>/dev/null |
		awk '$NF == "total" { print $4 }')
	awk -v c="${count:-0}" -v n="$n" 'BEGIN { printf "%.2f", c / n }'
}
if command -v strace >/dev/null; then
	echo "system calls per file at 10000 files: bootsim $(calls_per_file 10000 bootsim)," \
		"cpio $(calls_per_file 10000 cpio) (goal: bootsim's no more than cpio's)"
else
	echo "system calls per file: not measured (no strace)"
fi
# The calls alone, in their two orders: the part of bootsim's time that no
# change to its own work can take back while the module reads in a second
# pass and every read checks its file.
if visit_out=$("$visits" "$work/list-10000" "$work/src-10000/" "$runs"); then
	echo "$visit_out"
	one=$(awk '/^one visit/ { print $(NF - 5) }' <<<"$visit_out")
	two=$(awk '/^two passes/ { print $(NF - 5) }' <<<"$visit_out")
	if [ -n "${seconds[bootsim-10000]:-}" ] && [ -n "${seconds[cpio-10000]:-}" ]; then
		awk -v c="${seconds[cpio-10000]}" -v b="${seconds[bootsim-10000]}" -v one="$one" -v two="$two" \
			'BEGIN { printf "ratio cpio / (bootsim less the second visit) at 10000 files = %.2f (for comparison)\n", c / (b - (two - one)) }'
	fi
else
	echo "newc_visits failed"
	status=1
fi
if [ -n "${seconds[bootsim-100000]:-}" ]; then
	awk -v a="${seconds[bootsim-100000]}" -v b="${seconds[bootsim-10000]}" \
		'BEGIN { printf "ratio bootsim per file at 100000 / at 10000 files = %.2f (goal <= 1.2)\n", (a / 100000) / (b / 10000) }'
else
	echo "ratio bootsim per file at 100000 / at 10000 files: not measured"
fi
exit $status
