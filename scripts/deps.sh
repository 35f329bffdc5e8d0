# SPDX-License-Identifier: MIT
# Debian packages the build and the tests need; sourced by run.sh and test.sh.
DEPS_BUILD="cmake g++ make binutils libgtest-dev libbenchmark-dev libfdt-dev"
DEPS_TOOLS="device-tree-compiler cpio libarchive-tools etherwake tcpdump iproute2 util-linux"
DEPS_TOOLS="$DEPS_TOOLS mandoc groff-base man-db"	# the manual pages' checks
DEPS_BUILD="$DEPS_BUILD clang-14 libclang-rt-14-dev"	# fuzz/run.sh: clang with libFuzzer
# Compressed kernels: the hosts' decompression and the tests' compression.
DEPS_BUILD="$DEPS_BUILD libdeflate-dev libzstd-dev liblzma-dev liblz4-dev"
# BOOTAA64.EFI is cross-built; libfdt-dev:arm64 would replace the native
# libfdt-dev, so fetch_libfdt_arm64 unpacks it into a cache instead.
DEPS_CROSS="g++-aarch64-linux-gnu gnu-efi:arm64 picolibc-aarch64-linux-gnu"
# The same libraries for BOOTAA64.EFI, static; Multi-Arch: same, beside the native ones.
DEPS_CROSS="$DEPS_CROSS libdeflate-dev:arm64 libzstd-dev:arm64 liblzma-dev:arm64 liblz4-dev:arm64"
# Secure Boot and measured boot on AAVMF: signing and a software TPM.
DEPS_FIRMWARE="sbsigntool openssl swtpm swtpm-tools python3"
DEPS_FIRMWARE="$DEPS_FIRMWARE acl"	# linuxload-sign's test: a file with an access control list
DEPS_FIRMWARE="$DEPS_FIRMWARE mtools"	# qemu-boot's FAT32 volumes
# Boot entries on a GPT disk image: its partition table, its check after a
# power cut, and the real kernel-install.
DEPS_FIRMWARE="$DEPS_FIRMWARE fdisk dosfstools systemd"
# The Debian packages of debian/ (dpkg-buildpackage) and their checks.
DEPS_PACKAGING="build-essential debhelper dpkg-dev lintian"
# debian/control's Build-Depends beyond the build's own: the compression
# libraries of the firmware application and bootsim.
DEPS_PACKAGING="$DEPS_PACKAGING libdeflate-dev libzstd-dev liblzma-dev liblz4-dev"
DEPS_PACKAGING="$DEPS_PACKAGING debootstrap"	# scripts/arm64-packages.sh's build root
LIBFDT_ARM64_DIR=${XDG_CACHE_HOME:-${HOME:-}/.cache}/linuxload/libfdt-arm64

ensure_packages() {
	local missing=() pkg
	for pkg in $DEPS_BUILD $DEPS_TOOLS $DEPS_CROSS $DEPS_FIRMWARE $DEPS_PACKAGING "$@"; do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
			missing+=("$pkg")
	done
	[ ${#missing[@]} -eq 0 ] && { cross_libraries; return 0; }
	if [ "$(id -u)" -ne 0 ]; then
		echo "missing packages; run as root: apt-get install -y ${missing[*]}" >&2
		exit 1
	fi
	echo "installing: ${missing[*]}" >&2
	export DEBIAN_FRONTEND=noninteractive
	dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
	apt-get update -q >/dev/null
	apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
	cross_libraries
}

# Without the cross packages (DEPS_CROSS emptied) nothing is fetched for arm64.
cross_libraries() {
	[ -z "$DEPS_CROSS" ] || fetch_libfdt_arm64
}

# Unpacked once into the cache that configure_and_build names to CMake; a
# failure only means that the build skips BOOTAA64.EFI, and says so.
fetch_libfdt_arm64() {
	local tmp
	[ -f "$LIBFDT_ARM64_DIR/usr/lib/aarch64-linux-gnu/libfdt.a" ] && return 0
	tmp=$(mktemp -d) || return 0
	chmod 755 "$tmp"	# apt-get download writes as _apt when it can
	if (cd "$tmp" && { apt-get download -q libfdt-dev:arm64 || { [ "$(id -u)" -eq 0 ] &&
		apt-get update -q && apt-get download -q libfdt-dev:arm64; }; }) >/dev/null 2>&1 &&
		dpkg-deb -x "$tmp"/libfdt-dev_*_arm64.deb "$tmp/root" &&
		mkdir -p "$(dirname "$LIBFDT_ARM64_DIR")" && rm -rf "$LIBFDT_ARM64_DIR" &&
		mv "$tmp/root" "$LIBFDT_ARM64_DIR"; then
		echo "libfdt-dev:arm64 unpacked into $LIBFDT_ARM64_DIR" >&2
	else
		echo "cannot fetch libfdt-dev:arm64: BOOTAA64.EFI will not be built" >&2
	fi
	rm -rf "$tmp"
}

configure_and_build() {
	local dir=$1 efi=()
	shift
	[ ! -f "$LIBFDT_ARM64_DIR/usr/lib/aarch64-linux-gnu/libfdt.a" ] || efi=(-DEFI_LIBFDT_DIR="$LIBFDT_ARM64_DIR")
	cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${efi[@]}" "$@" >/dev/null
	cmake --build "$dir" -j "$(nproc)"
}
