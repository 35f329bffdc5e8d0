#!/usr/bin/env bash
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
for bench in lanwake_privileged_start_bench loader_bench bootsim_peak_bench; do
	echo "== $bench" | tee -a "$log"
	"$build/benchmarks/$bench" 2>&1 | tee -a "$log"
done
echo "== newc_vs_cpio.sh" | tee -a "$log"
status=0
benchmarks/newc_vs_cpio.sh "$build" 2>&1 | tee -a "$log" || status=1

echo
echo "== every ratio (all of the output in $log)"
grep -E '^(ratio|per entry) ' "$log"
exit $status
