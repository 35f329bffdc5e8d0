#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets in build/fuzz (clang 14, ASan and UBSan) and
# runs each for SECONDS (default 60), all at once, each with as many workers
# as the cores allow. The seeds in fuzz/corpus/NAME are only read; what the
# run learns goes to build/fuzz/corpus/NAME. Exits 1 when a target finds
# anything: the input is kept in build/fuzz/findings/ and the log's end shown.
#
#   fuzz/run.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build/fuzz
. scripts/deps.sh
ensure_packages

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON \
	-DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >/dev/null

targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$build/fuzz/targets"
workers=$(($(nproc) / ${#targets[@]}))
fork=()
[ "$workers" -ge 2 ] && fork=(-fork="$workers")

mkdir -p "$build/logs" "$build/findings"
pids=()
for t in "${targets[@]}"; do
	[ -x "$build/fuzz/${t}_fuzz" ] || { echo "fuzz: no target $t" >&2; exit 2; }
	mkdir -p "$build/corpus/$t"
	# The guard stops a run that outlives its time by far: a hang is a finding too.
	timeout -k 10 $((seconds + 120)) "$build/fuzz/${t}_fuzz" "${fork[@]}" \
		-max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
		-artifact_prefix="$PWD/$build/findings/$t-" \
		"$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
	pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
	t=${targets[$i]}
	status=0
	wait "${pids[$i]}" || status=$?
	if [ "$status" -eq 0 ]; then
		last=$(grep -E '^#[0-9]+.*cov: ' "$build/logs/$t.log" | tail -1)
		runs=$(grep -oE '^#[0-9]+' <<<"$last" | tr -d '#')
		cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$last")
		echo "fuzz $t: no finding in ${seconds}s (${runs:-?} runs, ${cov:-no coverage line})"
	else
		failed=1
		echo "fuzz $t: FINDING, exit status $status (log $build/logs/$t.log)" >&2
		grep -E -A3 'check failed|ERROR:|SUMMARY:|Test unit written' "$build/logs/$t.log" |
			head -40 >&2 || tail -40 "$build/logs/$t.log" >&2
	fi
done
exit $failed
