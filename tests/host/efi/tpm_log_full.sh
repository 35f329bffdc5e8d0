#!/bin/bash
# SPDX-License-Identifier: MIT
# A full TPM event log stops no boot: "linux" commands of 2 KiB lines, then
# one of a 200 KB argument, fill the firmware's log and go past it; every one
# still succeeds, the console says once that the log is full, and the stock
# kernel then boots with PCR 8 the SHA-256 chain, computed here, of every
# command line measured, the ones the log could no longer hold included.
set -u
qemu_boot=$1 efi=$2 init=$3 mkimage=$4
. "$(dirname -- "$0")/stock_boot_common.sh"
command -v python3 >/dev/null || { echo "skipped: no python3 to compute the digests"; exit 77; }
prepare --tpm
"$mkimage" "$work/small.img" 65536 || { echo "FAIL: mkimage"; exit 1; }

# The command lines as string_verify receives them, one a line.
python3 - "$work/measured" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    for i in range(40):
        out.write("/small.img fill=%02d-%s\n" % (i, "x" * 2048))
    out.write("/small.img big=%s\n" % ("y" * 200000))
    out.write("/Image console=ttyAMA0 after-full\n")
EOF
{
	sed -n '1,41s/^/linux /p' "$work/measured"
	echo 'set debug=tpm'
	sed -n '42s/^/linux /p' "$work/measured"
	echo 'initrd newc:/init:/init'
	echo boot
} >"$work/cfg"

"$qemu_boot" --tpm --efi "$efi" --config "$work/cfg" --log "$work/raw" "/init=$init" \
	"/small.img=$work/small.img" </dev/null >/dev/null 2>"$work/err"
got=$?
tr -d '\r' <"$work/raw" >"$work/log"
[ $got = 0 ] || fail "qemu-boot --tpm exited $got: $(cat "$work/err")"
grep -aq 'error:' "$work/log" && fail "a line failed: $(grep -a 'error:' "$work/log" | cut -c1-200)"
full=$(grep -acxF 'linuxload: the TPM event log is full: commands are still measured into PCR 8, but no longer logged' "$work/log")
[ "$full" = 1 ] || fail "the full log was said $full times, not once"
grep -qaxF 'init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 after-full' "$work/log" ||
	fail "the kernel did not reach /init"

python3 - "$work/log" "$work/measured" <<'EOF' || status=1
import hashlib, re, sys

lines = [l.rstrip("\n") for l in open(sys.argv[1], encoding="latin-1")]
measured = [l.rstrip("\n").encode() for l in open(sys.argv[2])]
pcr = bytes(32)
for m in measured:
    pcr = hashlib.sha256(pcr + hashlib.sha256(m).digest()).digest()
pcrs = [m.group(1) for l in lines for m in [re.search(r"tpm: pcr 8 sha256 ([0-9a-f]{64})$", l)] if m]
logged = [m.group(1).encode() for l in lines
          for m in [re.search(r"tpm: log pcr 8 type 0xd sha256 [0-9a-f]{64} data '(.*)'$", l)] if m]
ok = True
def check(cond, what):
    global ok
    if not cond:
        print("FAIL:", what)
        ok = False
check(pcrs == [pcr.hex()], "PCR 8 read back %s, computed %s" % (pcrs, pcr.hex()))
check(0 < len(logged) < 40, "%d of the 2 KiB lines logged: the log never filled" % len(logged))
check(logged == measured[:len(logged)], "the logged events are not the first lines measured")
check(any(l.endswith("tpm: the event log is truncated") for l in lines), "the log is not marked truncated")
if ok:
    print("PCR 8 = %s, the chain of %d lines, %d of them logged" % (pcr.hex(), len(measured), len(logged)))
sys.exit(0 if ok else 1)
EOF
exit $status
