#!/bin/bash
# SPDX-License-Identifier: MIT
# The real bootsim program with the real module: the demo boot, the debug
# lines, the dumps read back with dtc and iconv, and the refusals.
set -u
bootsim=$1
mkimage=$2
. "$(dirname -- "$0")/../../../support/check.sh"

expect_status() { # WANT GOT WHAT
	[ "$1" = "$2" ] || fail "$3: exit status $2, want $1"
}

expect_line() { # FILE LINE WHAT
	grep -qxF -- "$2" "$1" || { fail "$3: no line '$2' in:"; cat "$1"; }
}

# The bytes of a 64-bit value from boot.json as dtc shows two cells.
cells() {
	local v=$((16#${1#0x}))
	printf '<0x%x 0x%x>' $((v >> 32 & 0xffffffff)) $((v & 0xffffffff))
}

json_field() { # FILE SECTION KEY
	sed -n "s/.*\"$2\": {[^}]*\"$3\": \"\{0,1\}\([^\",}]*\)\"\{0,1\}.*/\1/p" "$1"
}

"$mkimage" "$work/Image" 4097 || fail "mkimage"
printf 'ramdisk' >"$work/rd.img"

# The demo: boot the fixture kernel and read what it received.
"$bootsim" --debug linux --dump "$work/out" -c "linux $work/Image root=/dev/vda2" -c boot \
	>"$work/stdout" 2>"$work/stderr"
expect_status 0 $? "demo boot"
cmdline="BOOT_IMAGE=$work/Image root=/dev/vda2"
expect_line "$work/stdout" "kernel command line: $cmdline" "demo boot"
expect_line "$work/stdout" "initrd: none" "demo boot"
[ "$(iconv -f UTF-16LE -t UTF-8 "$work/out/load-options.bin")" = "$cmdline" ] ||
	fail "load options do not decode to '$cmdline'"
[ "$(stat -c %s "$work/out/load-options.bin")" = $((2 * ${#cmdline})) ] ||
	fail "load options are not 2 bytes for each character"

# Debug lines, in order, with the source name in front.
sed -n 's/^loader\/arm64\/linux:[0-9]*: //p' "$work/stderr" | sed 's/0x[0-9a-f]*/ADDR/' >"$work/debug"
cat >"$work/debug.want" <<EOT
UEFI stub kernel:
PE/COFF header @ 00000040
kernel file size: 4097
kernel numpages: 2
kernel @ ADDR
linux command line: '$cmdline'
starting image ADDR
EOT
cmp -s "$work/debug" "$work/debug.want" || { fail "debug lines:"; diff "$work/debug.want" "$work/debug"; }

# The device path: memory-mapped node over the image, then the end node.
kernel=$(json_field "$work/out/boot.json" kernel address)
path=$(od -An -tx1 -v "$work/out/device-path.bin" | tr -d ' \n')
le64() { local v=$(($1)) i; for i in 0 1 2 3 4 5 6 7; do printf '%02x' $((v >> (8 * i) & 0xff)); done; }
want="0103180002000000$(le64 "$kernel")$(le64 "$kernel + 4097")7fff0400"
[ "$path" = "$want" ] || fail "device path $path, want $want"

# With an initrd: dtc reads the installed tree and finds both properties.
"$bootsim" --dump "$work/out2" -c "linux $work/Image" -c "initrd $work/rd.img" -c boot >/dev/null
expect_status 0 $? "boot with initrd"
start=$(json_field "$work/out2/boot.json" initrd start)
end=$(json_field "$work/out2/boot.json" initrd end)
dts=$(dtc -q -I dtb -O dts "$work/out2/fdt.dtb") || fail "dtc cannot read the installed tree"
chosen=$(sed -n '/chosen {/,/};/p' <<<"$dts")
grep -qF "linux,initrd-start = $(cells "$start");" <<<"$chosen" || fail "initrd-start of $start not in: $chosen"
grep -qF "linux,initrd-end = $(cells "$end");" <<<"$chosen" || fail "initrd-end of $end not in: $chosen"
cmp -s "$work/out2/initrd.img" "$work/rd.img" || fail "the kernel found other bytes at $start-$end"

# Refusals: exit status 1 (a command failed), not 3 (something left over).
"$mkimage" -t plain "$work/plain" 4096
"$mkimage" -t bad-magic "$work/magic" 4096
"$mkimage" -t short "$work/short" 10
while IFS='|' read -r args message; do
	"$bootsim" -c "linux $args" >/dev/null 2>"$work/refused"
	expect_status 1 $? "linux $args"
	expect_line "$work/refused" "-c 1: error: $message" "linux $args"
done <<EOT
|filename expected
$work/plain|plain image kernel not supported - rebuild with CONFIG_(U)EFI_STUB enabled
$work/magic|invalid magic number
$work/short|premature end of file $work/short
EOT

# A stub that returns, and one the firmware refuses: nothing is left behind.
"$bootsim" --kernel-returns 0x8000000000000001 -c "linux $work/Image" -c boot >/dev/null 2>"$work/returned"
expect_status 0 $? "returning kernel"
"$bootsim" --fail LoadImage:1:security -c "linux $work/Image" -c boot >/dev/null 2>"$work/refused"
expect_status 1 $? "refused image"
expect_line "$work/refused" "-c 2: error: cannot load image" "refused image"
# Refused with a handle or without one; the same kernel boots on the next try.
for how in security denied warning; do
	"$bootsim" --fail LoadImage:1:$how -c "linux $work/Image" -c boot -c boot >/dev/null 2>"$work/refused"
	expect_status 0 $? "refused image ($how), then booted"
	expect_line "$work/refused" "-c 2: error: cannot load image" "refused image ($how)"
done
"$bootsim" --fail LoadImage:1:nohandle -c "linux $work/Image" -c boot >/dev/null 2>"$work/refused"
expect_status 1 $? "image without a handle"
expect_line "$work/refused" "-c 2: error: cannot load image" "image without a handle"

exit $status
