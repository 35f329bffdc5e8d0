#!/bin/bash
# SPDX-License-Identifier: MIT
# Times "entries list" on real firmware: one directory of 10,000 entry files
# against ten directories of 1,000, on one boot of BOOTAA64.EFI on AAVMF
# under QEMU with "set timing=1", in several rounds. Finding, reading,
# parsing and ordering the entries should cost the same per entry at 10,000
# as at 1,000: the limit is 1.2 times the ten small directories' sum. The
# listing's console lines are part of both figures. The firmware's own
# lookup of a name in a directory is part of them too.
#
# usage: benchmarks/firmware_entries.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
rounds=${2:-3}
efi=${EFI:-$build/host/efi/BOOTAA64.EFI}
[ -f "$efi" ] || { echo "no $efi: build first (the cross toolchain is needed)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vol=$work/volume
python3 - "$vol" <<'EOF'
import os, sys
vol = sys.argv[1]
def directory(name, count):
    d = os.path.join(vol, name, "loader", "entries")
    os.makedirs(d)
    for i in range(count):
        with open(os.path.join(d, "e%05d+3.conf" % i), "w") as f:
            f.write("title Entry %d\nversion 6.1.%d-%d\nsort-key k%d\noptions quiet x=%d\nlinux /Image\n"
                    % (i, i % 97, i, i % 7, i))
for n in range(10):
    directory("small%d" % n, 1000)
directory("large", 10000)
EOF
{
	echo "set timing=1"
	for ((r = 0; r < rounds; r++)); do
		for n in 0 1 2 3 4 5 6 7 8 9; do
			echo "entries list /small$n/loader/entries"
		done
		echo "entries list /large/loader/entries"
	done
} >"$work/linuxload.cfg"

status=0
tools/qemu-boot --efi "$efi" --config "$work/linuxload.cfg" --kernel '' --timeout 900 \
	--log "$work/console.log" "$vol" >/dev/null 2>"$work/qemu-boot.err" || status=$?
# 4: the script ended without a kernel, as it must.
if [ "$status" -ne 4 ]; then
	echo "qemu-boot exited $status: $(tail -n 3 "$work/qemu-boot.err")" >&2
	exit 1
fi
python3 - "$work/console.log" "$rounds" <<'EOF'
import re, statistics, sys
times = [float(t) for t in re.findall(r"time: entries (\d+\.\d+) s", open(sys.argv[1], errors="replace").read())]
rounds = int(sys.argv[2])
if len(times) != 11 * rounds:
    sys.exit("expected %d times, found %d" % (11 * rounds, len(times)))
small = [sum(times[r * 11:r * 11 + 10]) for r in range(rounds)]
large = [times[r * 11 + 10] for r in range(rounds)]
s, l = statistics.median(small), statistics.median(large)
print("entries list on the firmware: 10,000 entries %.3f s, ten times 1,000 %.3f s (medians of %d rounds)"
      % (l, s, rounds))
print("ratio %.2f of the limit 1.20: %.2f of what the limit allows" % (l / s, (l / s) / 1.2))
sys.exit(0 if l / s <= 1.2 else 1)
EOF
