#!/bin/bash
# SPDX-License-Identifier: MIT
# Times the module's commands on real firmware against their limit: one raw
# firmware read of the same bytes into fresh pages ("rawread", a command of
# the firmware host, which opens, reads and closes one file at a time). One
# boot of BOOTAA64.EFI on AAVMF under QEMU runs, with "set timing=1",
# several rounds of
#   rawread /Image              and  linux /Image ...
#   rawread /big.img FILES      and  initrd /big.img newc:FILES...  (1,000 files)
#   rawread FILES               and  initrd newc:FILES...  (1,000, 10,000, 20,000)
#   set NAME=1...               (20,000 and 200,000 new names in one line)
# (a 64 MiB plain part; files of 1 to 8 KiB). The fastest and the median
# times of each command are compared, and the cost per file of initrd at
# 10,000 and 20,000 files with that at 1,000: initrd holds every file open
# at once, so a cost that grows with the open files shows there; and the
# cost per name of set at 200,000 names with that at 20,000. The script has
# no "boot": the machine shuts down at its end.
#
# usage: benchmarks/firmware_timing.sh [BUILD_DIR] [ROUNDS]
#        EFI=FILE benchmarks/firmware_timing.sh ...   (another BOOTAA64.EFI)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
rounds=${2:-3}
efi=${EFI:-$build/host/efi/BOOTAA64.EFI}
[ -f "$efi" ] || { echo "no $efi: build first (the cross toolchain is needed)" >&2; exit 1; }
counts="1000 10000 20000"
max=20000
set_counts="20000 200000"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vol=$work/volume
mkdir -p "$vol"

head -c $((64 << 20)) /dev/urandom >"$vol/big.img"
# 1,000 files to a directory: the FAT root holds 512 entries.
python3 - "$vol" "$max" <<'EOF'
import os, sys
vol, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(vol, "files", "d%02d" % (i // 1000))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        f.write(os.urandom(1024 * (1 + i % 8)))
EOF
declare -A raw_args newc_args
for n in $counts; do
	raw="" newc=""
	for ((i = 0; i < n; i++)); do
		printf -v p '/files/d%02d/f%05d' $((i / 1000)) "$i"
		raw+=" $p"
		newc+=" newc:/data$p:$p"
	done
	raw_args[$n]=$raw
	newc_args[$n]=$newc
done

# Each command line with the name its time is filed under, in order.
script=$work/linuxload.cfg labels=$work/labels
echo "set timing=1" >"$script"
: >"$labels"
pair() { # NAME-OF-COMMAND COMMAND NAME-OF-LIMIT LIMIT ROUND
	if [ $(($5 % 2)) = 1 ]; then
		printf '%s\n%s\n' "$4" "$2" >>"$script"
		printf '%s\n%s\n' "$3" "$1" >>"$labels"
	else
		printf '%s\n%s\n' "$2" "$4" >>"$script"
		printf '%s\n%s\n' "$1" "$3" >>"$labels"
	fi
}
# Every other round runs the command first, so that neither side gains from
# what the other left warm.
for round in $(seq "$rounds"); do
	pair linux "linux /Image console=ttyAMA0" raw_kernel "rawread /Image" "$round"
	pair initrd_mixed "initrd /big.img${newc_args[1000]}" raw_mixed "rawread /big.img${raw_args[1000]}" "$round"
	for n in $counts; do
		pair "initrd_$n" "initrd${newc_args[$n]}" "raw_$n" "rawread${raw_args[$n]}" "$round"
	done
	# set of many new names in one line, per name at 20,000 and at 200,000.
	for n in $set_counts; do
		python3 -c 'import sys; r, n = sys.argv[1], int(sys.argv[2])
print("set " + " ".join("v%s_%d_%d=1" % (r, n, i) for i in range(n)))' "$round" "$n" >>"$script"
		echo "set_$n" >>"$labels"
	done
done

# The script boots no kernel: qemu-boot's status 4 is the good end here.
booted=0
tools/qemu-boot --efi "$efi" --timeout 1800 --retries 0 --config "$script" \
	--log "$work/console.log" "$vol" >/dev/null || booted=$?
[ $booted = 4 ] || { echo "firmware_timing.sh: qemu-boot exited $booted, want 4" >&2; exit 1; }

kernel_bytes=$(stat -c %s "$(tools/qemu-boot --prepare 2>/dev/null)")
mixed_bytes=$(du -cb "$vol/big.img" "$vol"/files/d00/* | tail -n 1 | cut -f 1)

# "time: NAME S.UUUUUU s" after each command, in the order of the labels.
tr -d '\r' <"$work/console.log" | grep -a 'error: ' >&2 || true
tr -d '\r' <"$work/console.log" | grep -a -o 'time: [a-z]* [0-9.]* s' |
	awk -v kb="$kernel_bytes" -v mb="$mixed_bytes" -v rounds="$rounds" -v counts="$counts" \
		-v labels="$labels" '
	BEGIN { while ((getline line < labels) > 0) label[nl++] = line }
	{
		name = label[seen++]
		t[name, n[name]++] = $3 + 0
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
	function timed(name) { return n[name] == rounds }
	function row(what, bytes, cmd, raw, goal,    m) {
		if (!timed(cmd) || !timed(raw)) {
			printf "%s: %d of %d rounds timed; see the errors above\n", what, n[cmd], rounds
			failed = 1
			return
		}
		m = int((rounds - 1) / 2)
		printf "%s%s:\n", what, bytes ? sprintf(", %d bytes", bytes) : ""
		printf "  fastest  %9.6f s, raw read %9.6f s: ratio %5.3f (goal <= %.2f)", rank(cmd, 0),
			rank(raw, 0), rank(cmd, 0) / rank(raw, 0), goal
		if (bytes) printf ", %.0f MB/s", bytes / rank(cmd, 0) / 1e6
		printf "\n  median   %9.6f s, raw read %9.6f s: ratio %5.3f\n",
			rank(cmd, m), rank(raw, m), rank(cmd, m) / rank(raw, m)
	}
	# Costs per item of a short command and of a long one: the fastest of
	# the short one gains most from a quiet moment of a shared machine, so
	# the medians are held against the goal.
	# The title is a format of the two counts.
	function per_item(prefix, title, over, under,    m, a, b) {
		a = prefix "_" over; b = prefix "_" under
		if (!timed(a) || !timed(b)) { failed = 1; return }
		m = int((rounds - 1) / 2)
		printf title ":\n", over, under
		printf "  fastest  %7.2f us against %7.2f us: ratio %5.3f\n",
			rank(a, 0) / over * 1e6, rank(b, 0) / under * 1e6,
			(rank(a, 0) / over) / (rank(b, 0) / under)
		printf "  median   %7.2f us against %7.2f us: ratio %5.3f (goal <= 1.20)\n",
			rank(a, m) / over * 1e6, rank(b, m) / under * 1e6,
			(rank(a, m) / over) / (rank(b, m) / under)
	}
	END {
		if (seen != nl) {
			printf "%d of %d commands timed; see the errors above\n", seen, nl
			failed = 1
		}
		printf "%d rounds in one firmware run\n", rounds
		row("linux /Image", kb, "linux", "raw_kernel", 1.10)
		row("initrd of a 64 MiB plain part and 1,000 newc files", mb, "initrd_mixed", "raw_mixed", 1.25)
		split(counts, c, " ")
		for (i = 1; i in c; i++)
			row(sprintf("initrd of %d newc files", c[i]), 0, "initrd_" c[i], "raw_" c[i], 1.30)
		for (i = 2; i in c; i++)
			per_item("initrd", "initrd per file, %d files against %d", c[i], c[1])
		per_item("set", "set of new names in one line, per name, %d names against %d", 200000, 20000)
		exit failed
	}'
