#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds everything twice, plain and under AddressSanitizer with
# UndefinedBehaviorSanitizer, and runs every test in both builds; then runs
# every fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ensure_packages

configure_and_build build/plain
ctest --test-dir build/plain --output-on-failure -j "$(nproc)"

configure_and_build build/asan -DSANITIZE=ON
ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

fuzz/run.sh 60
