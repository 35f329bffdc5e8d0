#!/usr/bin/env bash
# The main job: build, then boot a sample kernel and initrd on the simulated
# arm64 UEFI machine and show what the kernel receives.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
ensure_packages
configure_and_build build/plain >/dev/null

build=$PWD/build/plain
demo=$PWD/out/demo
rm -rf "$demo" && mkdir -p "$demo"

# A fixture kernel Image with the UEFI stub's headers, a configuration file
# to wrap into a generated newc archive, and a plain initrd file.
"$build/tools/mkimage" "$demo/Image" 1048576
printf 'hostname=appliance\n' >"$demo/x.conf"
printf 'plain initrd bytes\n' >"$demo/initrd.img"

"$build/host/bootsim/bootsim" --debug linux --dump "$demo/dump" \
	-c "linux $demo/Image root=/dev/vda2" \
	-c "initrd newc:/etc/x.conf:$demo/x.conf $demo/initrd.img" \
	-c boot

echo
echo "what the kernel received, in $demo/dump:"
ls -l "$demo/dump"
echo
echo "command line (load options, UTF-16LE):"
iconv -f UTF-16LE -t UTF-8 "$demo/dump/load-options.bin"
echo
echo
echo "/chosen in the installed device tree:"
dtc -q -I dtb -O dts "$demo/dump/fdt.dtb" | sed -n '/chosen {/,/};/p'
echo
echo "entries of the generated newc archive at the start of the initrd:"
cpio -itv --quiet <"$demo/dump/initrd.img"
