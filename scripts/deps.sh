# Debian packages the build and the tests need; sourced by run.sh and test.sh.
DEPS_BUILD="cmake g++ make binutils libgtest-dev libbenchmark-dev libfdt-dev"
DEPS_TOOLS="device-tree-compiler cpio libarchive-tools etherwake tcpdump iproute2 util-linux"
DEPS_BUILD="$DEPS_BUILD clang-14 libclang-rt-14-dev"	# fuzz/run.sh: clang with libFuzzer

ensure_packages() {
	local missing=() pkg
	for pkg in $DEPS_BUILD $DEPS_TOOLS "$@"; do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
			missing+=("$pkg")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	if [ "$(id -u)" -ne 0 ]; then
		echo "missing packages; run as root: apt-get install -y ${missing[*]}" >&2
		exit 1
	fi
	echo "installing: ${missing[*]}" >&2
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -q >/dev/null
	apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

configure_and_build() {
	local dir=$1; shift
	cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
	cmake --build "$dir" -j "$(nproc)"
}
