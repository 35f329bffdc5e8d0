#!/bin/bash
# SPDX-License-Identifier: MIT
# The main job: build, then boot the stock Debian arm64 kernel through
# BOOTAA64.EFI on AAVMF under QEMU with a sample configuration, and show what
# the kernel's /init received. --sim boots a sample of its own (a fixture
# kernel) on the simulated machine instead, with nothing to download; so does
# a machine without QEMU or the kernel package, after saying why.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
DEPS_PACKAGING=	# no Debian package is built here
case ${1:-} in
--sim) DEPS_CROSS= ;;	# the simulated boot needs nothing for arm64
"") ;;
*) echo "usage: $0 [--sim]" >&2; exit 2 ;;
esac
ensure_packages
configure_and_build build/plain >/dev/null

build=$PWD/build/plain

sim_boot() {
	local demo=$PWD/out/demo
	rm -rf "$demo" && mkdir -p "$demo"

	# A fixture kernel Image with the UEFI stub's headers, a configuration
	# file to wrap into a generated newc archive, and a plain initrd file.
	"$build/tools/linuxload-mkimage" "$demo/Image" 1048576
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
}

# Why the real boot cannot run here, or nothing.
real_boot_unavailable() {
	local efi init out
	efi=$(efi_app)
	init=$build/tools/init/init
	[ -n "$efi" ] || { echo "BOOTAA64.EFI was not built (it needs the aarch64 cross toolchain)"; return; }
	[ -x "$init" ] || { echo "the test /init was not built (aarch64-linux-gnu-g++ is missing)"; return; }
	if ! out=$(tools/qemu-boot --prepare 2>&1); then
		echo "${out##*qemu-boot: }"
	fi
}

efi_app() {
	if [ -f "$build/host/efi/BOOTAA64.EFI" ]; then
		echo "$build/host/efi/BOOTAA64.EFI"
	fi
}

real_boot() {
	local demo=$PWD/out/demo-efi
	rm -rf "$demo" && mkdir -p "$demo/extra/opt/extra"

	# /init and a configuration file go into a generated newc archive; the
	# plain part is a gzip-compressed archive made by GNU cpio, since the
	# kernel unpacks nothing else.
	cp "$build/tools/init/init" "$demo/init"
	printf 'hostname=appliance\n' >"$demo/x.conf"
	printf 'a file from the plain initrd part\n' >"$demo/extra/opt/extra/readme.txt"
	(cd "$demo/extra" && find . -mindepth 1 | cpio -o -H newc --quiet | gzip -n >../extra.cpio.gz)
	cat >"$demo/linuxload.cfg" <<-'EOF'
		set debug=linux
		linux /Image console=ttyAMA0 quiet "motd=hello from linuxload"
		initrd newc:/init:/init newc:/etc/x.conf:/x.conf /extra.cpio.gz
		boot
	EOF
	echo "booting on AAVMF under QEMU with /linuxload.cfg:"
	sed 's/^/    /' "$demo/linuxload.cfg"
	echo

	local status=0
	tools/qemu-boot --efi "$(efi_app)" --config "$demo/linuxload.cfg" \
		--log "$demo/console.log" "$demo/init" "$demo/x.conf" "$demo/extra.cpio.gz" ||
		status=$?
	echo
	echo "what the kernel's /init reported (whole console in $demo/console.log):"
	tr -d '\r' <"$demo/console.log" | sed -n '/^init: cmdline/,/^init: power off/p'
	return $status
}

if [ "${1:-}" = --sim ]; then
	sim_boot
	exit 0
fi

why=$(real_boot_unavailable)
if [ -n "$why" ]; then
	echo "run.sh: no boot on real firmware: $why" >&2
	echo "run.sh: running the simulated boot instead" >&2
	echo
	sim_boot
	exit 0
fi
real_boot
