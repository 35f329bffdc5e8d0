# SPDX-License-Identifier: MIT
# Sourced by the whole-process benchmarks: one run's seconds, and the median
# of several.

# Seconds of one run, or "failed".
time_once() {
	local start end
	start=$(date +%s%N)
	"$@" || { echo failed; return; }
	end=$(date +%s%N)
	echo "$(((end - start) / 1000))e-6"
}

median() {
	printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
