#!/bin/bash
# SPDX-License-Identifier: MIT
# On real firmware: "linux Image.gz" and "linux Image.zst" against
# "linux Image" plus the host's own decompression time of that file (its
# debug line), one boot of BOOTAA64.EFI on AAVMF with "set timing=1",
# ROUNDS rounds of the three. Goal: at most 1.10, the firmware adding no
# more than a tenth to the decompression itself. The script has no "boot".
#
# usage: benchmarks/firmware_unpack.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
rounds=${2:-5}
efi=${EFI:-$build/host/efi/BOOTAA64.EFI}
[ -f "$efi" ] || { echo "no $efi: build first (the cross toolchain is needed)" >&2; exit 1; }
kernel=$(tools/qemu-boot --prepare)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gzip -9 -n -c "$kernel" >"$work/Image.gz"
"$build/tools/linuxload-mkimage" --zboot zstd "$work/zboot.efi" "$kernel"
# The zboot container's payload as a plain .zst file, to spare a second -19.
python3 - "$work/zboot.efi" "$work/Image.zst" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
offset, size = struct.unpack_from("<II", data, 8)
open(sys.argv[2], "wb").write(data[offset:offset + size])
PY
{
	echo "set debug=linux"
	echo "set timing=1"
	for ((r = 0; r < rounds; r++)); do
		echo "linux /Image"
		echo "linux /Image.gz"
		echo "linux /Image.zst"
	done
} >"$work/linuxload.cfg"
tools/qemu-boot --efi "$efi" --config "$work/linuxload.cfg" --timeout 600 --log "$work/console.log" \
	"/Image.gz=$work/Image.gz" "/Image.zst=$work/Image.zst" </dev/null >/dev/null 2>"$work/stderr.log" ||
	[ $? = 4 ] || { echo "qemu-boot failed:"; cat "$work/stderr.log"; exit 1; }
tr -d '\r' <"$work/console.log" | awk -v rounds="$rounds" '
	/^host\/core\/unpack:[0-9]+: \/Image\.(gz|zst): / {
		file = $2; sub(/:$/, "", file)
		for (i = 1; i <= NF; i++) if ($i == "in") { decode[file] = decode[file] " " $(i + 1) / 1e6; break }
	}
	/^time: linux / { n++; which = (n - 1) % 3; t[which] = t[which] " " $3 }
	function median(list,   v, k, m, i, j, x) {
		m = split(list, v, " ")
		for (i = 2; i <= m; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] + 0 > x + 0; j--) v[j + 1] = v[j]; v[j + 1] = x }
		return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
	}
	END {
		if (n != 3 * rounds) { printf "firmware_unpack: %d linux times, want %d\n", n, 3 * rounds; exit 1 }
		plain = median(t[0])
		printf "linux /Image: median %.4f s\n", plain
		split("/Image.gz /Image.zst", names, " ")
		for (k = 1; k <= 2; k++) {
			whole = median(t[k]); d = median(decode[names[k]])
			printf "linux %s: median %.4f s, of which decompression %.4f s\n", names[k], whole, d
			printf "ratio firmware linux %s / (linux /Image + its decompression) = %.2f (goal <= 1.10)\n",
				names[k], whole / (plain + d)
		}
	}'
