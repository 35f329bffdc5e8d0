#!/usr/bin/env bash
# The main job: build, then run the module on the simulated machine.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ensure_packages
configure_and_build build/plain >/dev/null
exec build/plain/host/bootsim/bootsim -c help
