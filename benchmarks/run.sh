#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds build/plain and runs every benchmark, then prints every ratio to
# its limit together. Speed is never asserted: these are figures to read.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages
configure_and_build build/plain >/dev/null

build=$PWD/build/plain
log=$build/benchmarks/results.txt
: >"$log"
for bench in lanwake_privileged_start_bench loader_bench bootsim_peak_bench script_bench entries_bench; do
	echo "== $bench" | tee -a "$log"
	"$build/benchmarks/$bench" 2>&1 | tee -a "$log"
done
echo "== newc_vs_cpio.sh" | tee -a "$log"
status=0
benchmarks/newc_vs_cpio.sh "$build" 2>&1 | tee -a "$log" || status=1

echo "== unpack_vs_tools.sh" | tee -a "$log"
benchmarks/unpack_vs_tools.sh "$build" 2>&1 | tee -a "$log" || status=1

# On real firmware under QEMU, where the cross-built application exists.
echo "== firmware_timing.sh" | tee -a "$log"
if [ -f "$build/host/efi/BOOTAA64.EFI" ] && command -v qemu-system-aarch64 >/dev/null; then
	firmware=$build/benchmarks/firmware_timing.txt
	benchmarks/firmware_timing.sh "$build" 2>&1 | tee "$firmware" | tee -a "$log" || status=1
	# "WHAT[, N bytes]:" then "  fastest ... ratio R (goal ...)": one ratio line each.
	awk '/^[^ ].*:$/ { what = $0; sub(/(, [0-9]+ bytes)?:$/, "", what) }
	     /^  (fastest|median) / { r = $0; sub(/.*ratio /, "", r)
		printf "ratio firmware %s, %s = %s\n", what, $1, r }' "$firmware" >>"$log"
	echo "== firmware_unpack.sh" | tee -a "$log"
	benchmarks/firmware_unpack.sh "$build" 2>&1 | tee -a "$log" || status=1
else
	echo "skipped: no $build/host/efi/BOOTAA64.EFI (cross toolchain) or no QEMU" | tee -a "$log"
fi
echo "== firmware_entries.sh" | tee -a "$log"
if [ -f "$build/host/efi/BOOTAA64.EFI" ] && command -v qemu-system-aarch64 >/dev/null; then
	benchmarks/firmware_entries.sh "$build" 2>&1 | tee -a "$log" || status=1
else
	echo "skipped: no $build/host/efi/BOOTAA64.EFI (cross toolchain) or no QEMU" | tee -a "$log"
fi

echo
echo "== every ratio (all of the output in $log)"
grep -E '^(ratio|per entry) ' "$log"
exit $status
