#!/usr/bin/env bash
# Times the module's commands on real firmware against their limit: one raw
# firmware read of the same bytes into fresh pages ("rawread", a command of
# the firmware host). One boot of BOOTAA64.EFI on AAVMF under QEMU runs, with
# "set timing=1", several rounds of
#   rawread /Image            and  linux /Image ...
#   rawread /big.img FILES    and  initrd /big.img newc:FILES...
# (a 64 MiB plain part and 1,000 newc files); the fastest and the median
# times of each command are compared. The script has no "boot": the machine
# shuts down at its end.
#
# usage: benchmarks/firmware_timing.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
rounds=${2:-3}
efi=$build/host/efi/BOOTAA64.EFI
[ -f "$efi" ] || { echo "no $efi: build first (the cross toolchain is needed)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vol=$work/volume
mkdir -p "$vol/files"

head -c $((64 << 20)) /dev/urandom >"$vol/big.img"
# 1,000 files of 1 to 8 KiB in a directory: the FAT root holds 512 entries.
for i in $(seq -w 0 999); do
	head -c $((1024 * (1 + 10#$i % 8))) /dev/urandom >"$vol/files/f$i"
done
raw_files="/big.img"
newc_args="/big.img"
for i in $(seq -w 0 999); do
	raw_files+=" /files/f$i"
	newc_args+=" newc:/data/f$i:/files/f$i"
done

{
	echo "set timing=1"
	# Every other round runs the command first, so that neither side gains
	# from what the other left warm.
	for round in $(seq "$rounds"); do
		if [ $((round % 2)) = 1 ]; then
			echo "rawread /Image"
			echo "linux /Image console=ttyAMA0"
			echo "rawread $raw_files"
			echo "initrd $newc_args"
		else
			echo "linux /Image console=ttyAMA0"
			echo "rawread /Image"
			echo "initrd $newc_args"
			echo "rawread $raw_files"
		fi
	done
} >"$work/linuxload.cfg"

# The script boots no kernel: qemu-boot's status 4 is the good end here.
booted=0
tools/qemu-boot --efi "$efi" --config "$work/linuxload.cfg" --log "$work/console.log" \
	"$vol" >/dev/null || booted=$?
[ $booted = 4 ] || { echo "firmware_timing.sh: qemu-boot exited $booted, want 4" >&2; exit 1; }

kernel_bytes=$(stat -c %s "$(tools/qemu-boot --prepare 2>/dev/null)")
initrd_bytes=$(du -cb "$vol/big.img" "$vol"/files/* | tail -n 1 | cut -f 1)

# "time: NAME S.UUUUUU s" after each command; in every round the kernel's
# rawread comes before that of the initrd files.
tr -d '\r' <"$work/console.log" | grep -a 'error: ' >&2 || true
tr -d '\r' <"$work/console.log" | awk -v kb="$kernel_bytes" -v ib="$initrd_bytes" -v rounds="$rounds" '
	/time: / {
		sub(/.*time: /, "")
		name = $1
		if (name == "rawread") name = (raw++ % 2 == 0) ? "raw_kernel" : "raw_initrd"
		t[name, n[name]++] = $2 + 0
	}
	# The k-th smallest time of a command (insertion sort; rounds are few).
	function rank(name, k,    i, j, v, s) {
		for (i = 0; i < n[name]; i++) {
			v = t[name, i]
			for (j = i; j > 0 && s[j - 1] > v; j--) s[j] = s[j - 1]
			s[j] = v
		}
		return s[k]
	}
	function row(what, bytes, cmd, raw, goal,    m) {
		if (n[cmd] != rounds || n[raw] != rounds) {
			printf "%s: %d of %d rounds timed; see the errors above\n", what, n[cmd], rounds
			failed = 1
			return
		}
		m = int((rounds - 1) / 2)
		printf "%s, %d bytes:\n", what, bytes
		printf "  fastest  %9.6f s, raw read %9.6f s: ratio %5.3f (goal <= %.2f), %.0f MB/s\n",
			rank(cmd, 0), rank(raw, 0), rank(cmd, 0) / rank(raw, 0), goal, bytes / rank(cmd, 0) / 1e6
		printf "  median   %9.6f s, raw read %9.6f s: ratio %5.3f\n",
			rank(cmd, m), rank(raw, m), rank(cmd, m) / rank(raw, m)
	}
	END {
		printf "%d rounds in one firmware run\n", rounds
		row("linux /Image", kb, "linux", "raw_kernel", 1.10)
		row("initrd of a 64 MiB plain part and 1,000 newc files", ib, "initrd", "raw_initrd", 1.25)
		exit failed
	}'
