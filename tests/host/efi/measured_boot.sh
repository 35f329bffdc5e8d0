#!/bin/bash
# SPDX-License-Identifier: MIT
# Measured boot with a software TPM: after two "linux" commands, PCR 8 read
# back just before StartImage is the SHA-256 chain, from the zero PCR, of the
# two command lines as string_verify received them (no "BOOT_IMAGE=", no
# NUL), computed here independently; the firmware's event log holds both as
# EV_IPL events, in order, with those bytes. The software TPM is gone after
# the run, and after a run that is killed. With Secure Boot on as well, PCR 8
# holds the one command line alone.
set -u
qemu_boot=$1 efi=$2 init=$3
. "$(dirname -- "$0")/stock_boot_common.sh"
command -v python3 >/dev/null || { echo "skipped: no python3 to compute the digests"; exit 77; }
prepare --tpm --secure-boot

# What is left of qemu-boot's private directories and processes.
leftovers() {
	ls -d "$work"/qemu-boot.* 2>/dev/null
	pgrep -af -- "$work/qemu-boot" || true
}

# The second line carries a quoted argument and UTF-8 (é, €): bytes, not text.
printf '%s\n' 'set debug=tpm' \
	'linux /Image console=ttyAMA0 first' \
	$'linux /Image console=ttyAMA0 "quoted arg=a b" caf\xc3\xa9=\xe2\x82\xac' \
	'initrd newc:/init:/init' 'boot' >"$work/cfg"
"$qemu_boot" --tpm --efi "$efi" --config "$work/cfg" --log "$work/raw" "/init=$init" \
	</dev/null >/dev/null 2>"$work/err"
got=$?
tr -d '\r' <"$work/raw" >"$work/log"
[ $got = 0 ] || fail "qemu-boot --tpm exited $got: $(cat "$work/err")"
grep -qaxF $'init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 "quoted arg=a b" caf\xc3\xa9=\xe2\x82\xac' \
	"$work/log" || fail "the kernel did not reach /init with the second command line"
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

python3 - "$work/log" <<'EOF' || status=1
import hashlib, re, sys

lines = [l.rstrip("\n") for l in open(sys.argv[1], encoding="latin-1")]
measured = [b"/Image console=ttyAMA0 first",
            b'/Image console=ttyAMA0 "quoted arg=a b" caf\xc3\xa9=\xe2\x82\xac']
pcr = bytes(32)
for m in measured:
    pcr = hashlib.sha256(pcr + hashlib.sha256(m).digest()).digest()

def unescape(text):
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), text).encode("latin-1")

pcrs = [m.group(1) for l in lines for m in [re.search(r"tpm: pcr 8 sha256 ([0-9a-f]{64})$", l)] if m]
events = [(m.group(1), m.group(2), unescape(m.group(3))) for l in lines
          for m in [re.search(r"tpm: log pcr 8 type (0x[0-9a-f]+) sha256 ([0-9a-f]{64}|none) data '(.*)'$", l)] if m]
ok = True
def check(cond, what):
    global ok
    if not cond:
        print("FAIL:", what)
        ok = False

check(pcrs == [pcr.hex()], "PCR 8 read back %s, computed %s" % (pcrs, pcr.hex()))
check([e[2] for e in events] == measured,
      "PCR 8 events in the log %r, want %r" % ([e[2] for e in events], measured))
for kind, digest, data in events:
    check(kind == "0xd", "event type %s, want EV_IPL (0xd)" % kind)
    check(digest == hashlib.sha256(data).hexdigest(), "event digest %s of %r" % (digest, data))
if ok:
    print("PCR 8 = %s, the chain of %d EV_IPL events" % (pcr.hex(), len(measured)))
else:
    print("\n".join(l for l in lines if "tpm" in l))
sys.exit(0 if ok else 1)
EOF

# As an appliance ships: Secure Boot on and a TPM. The firmware's own
# measurements go elsewhere; PCR 8 holds the one command line alone.
printf '%s\n' 'set debug=tpm' 'linux /Image console=ttyAMA0 signed' 'initrd newc:/init:/init' 'boot' \
	>"$work/cfg"
"$qemu_boot" --tpm --secure-boot --efi "$efi" --config "$work/cfg" --log "$work/raw" \
	"/init=$init" </dev/null >/dev/null 2>"$work/err"
got=$?
tr -d '\r' <"$work/raw" >"$work/log"
[ $got = 0 ] || fail "qemu-boot --tpm --secure-boot exited $got: $(cat "$work/err")"
grep -qaF "secureboot: Secure boot enabled" "$work/log" || fail "Secure Boot was not on"
grep -qaxF "init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 signed" "$work/log" ||
	fail "the signed kernel did not reach /init"
want=$(python3 -c 'import hashlib, sys
print(hashlib.sha256(bytes(32) + hashlib.sha256(b"/Image console=ttyAMA0 signed").digest()).hexdigest())')
grep -qaE "tpm: pcr 8 sha256 $want\$" "$work/log" ||
	fail "with Secure Boot, PCR 8 is not $want: $(grep -a 'tpm: pcr' "$work/log")"

# Its process group killed halfway through, as CTest's time limit or ^C
# ends it: the software TPM and the private directory go too.
printf '%s\n' 'linux /Image console=ttyAMA0' 'initrd newc:/init:/init' 'boot' >"$work/cfg"
setsid "$qemu_boot" --tpm --efi "$efi" --config "$work/cfg" --log "$work/raw" "/init=$init" \
	</dev/null >/dev/null 2>"$work/err" &
pid=$!
seen=0
for _ in $(seq 100); do
	pgrep -f -- "swtpm socket.*$work/qemu-boot" >/dev/null && { seen=1; break; }
	sleep 0.1
done
kill -TERM -- -"$pid"
wait "$pid"
[ $seen = 1 ] || fail "no software TPM seen while booting: $(cat "$work/err")"
for _ in $(seq 50); do
	[ -z "$(leftovers)" ] && break
	sleep 0.1
done
[ -z "$(leftovers)" ] || fail "left behind after SIGTERM: $(leftovers)"

exit $status
