#!/bin/bash
# SPDX-License-Identifier: MIT
# The Debian packages: built with dpkg-buildpackage from a copy of the
# sources in a scratch directory (it writes the packages to ../), checked by
# lintian and dpkg-deb, then unpacked into a scratch root once their build
# tree is gone: the unpacked bootsim boots a fixture kernel, the unpacked
# lanwake run by nobody sends a magic packet (as root), and the unpacked
# qemu-boot boots the stock kernel on AAVMF with BOOTAA64.EFI, unpacked from
# linuxload-efi where that is built (arm64), else EFI-APP of the build tree.
# The build gets an empty HOME and no XDG_CACHE_HOME: nothing of the
# caller's may go into it.
# usage: debian_packages.sh SOURCE-DIR EFI-APP INIT-FILE
set -u
src=$1 efi=$2 init=$3
for tool in dpkg-buildpackage dh lintian dpkg-deb; do
	command -v "$tool" >/dev/null || { echo "skipped: no $tool (scripts/deps.sh installs it)"; exit 77; }
done
[ -n "$efi" ] || { echo "skipped: no BOOTAA64.EFI, the aarch64 cross toolchain is not installed"; exit 77; }
[ -n "$init" ] || { echo "skipped: no test /init, aarch64-linux-gnu-g++ is not installed"; exit 77; }
. "$(dirname -- "$0")/../support/check.sh"
export TMPDIR=$work
touch "$work/start"
mkdir "$work/src" "$work/root" "$work/home"

# The sources as the checkout has them, without its build trees.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
	(cd "$src" && git ls-files -z --cached --others --exclude-standard |
		tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$work/src"
else
	tar -C "$src" --exclude='./build*' --exclude='./obj-*' --exclude=./out -cf - . | tar -xf - -C "$work/src"
fi || { echo "FAIL: cannot copy $src"; exit 1; }

# The source package, for lintian; then the binary packages. The suite that
# runs this test has run the package's tests on these sources.
(cd "$work" && dpkg-source -b src) >"$work/source.log" 2>&1 ||
	{ echo "FAIL: dpkg-source -b:"; cat "$work/source.log"; exit 1; }
(cd "$work/src" && HOME=$work/home DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
	env -u XDG_CACHE_HOME dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 ||
	{ echo "FAIL: dpkg-buildpackage with an empty HOME:"; tail -40 "$work/build.log"; exit 1; }
[ -z "$(ls -A "$work/home")" ] || fail "the package build wrote into HOME: $(ls -A "$work/home")"
version=$(cd "$work/src" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() { echo "$work/${1}_${version}_$2.deb"; }
bootsim_deb=$(deb linuxload-bootsim "$arch") lanwake_deb=$(deb lanwake "$arch") efi_deb=
debs=("$bootsim_deb" "$lanwake_deb")
if [ "$arch" = arm64 ]; then
	efi_deb=$(deb linuxload-efi arm64)
	debs+=("$efi_deb")
fi
for f in "${debs[@]}"; do
	[ -f "$f" ] || { echo "FAIL: not built: ${f##*/}; built: $(cd "$work" && ls ./*.deb)"; exit 1; }
done
built=$(cd "$work" && ls ./*.deb | grep -v -- -dbgsym_ | wc -l)
[ "$built" -eq ${#debs[@]} ] || fail "built $built packages, want ${#debs[@]}: $(cd "$work" && ls ./*.deb)"
grep -qx "project(linuxload VERSION $version LANGUAGES CXX)" "$work/src/CMakeLists.txt" ||
	fail "debian/changelog's version $version is not the project's"

echo "lintian:"
lintian --fail-on error,warning "$work/linuxload_$version.dsc" "$work/linuxload_${version}_$arch.changes" \
	>"$work/lintian.log" 2>&1 ||
	fail "lintian found errors or warnings: $(cat "$work/lintian.log")"
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/    /'

# What cmake --install puts into a prefix, every file in one of the packages;
# the packages add only their documentation, and compress manual pages.
DESTDIR=$work/full cmake --install "$work/src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" >/dev/null ||
	fail "cmake --install of the package build failed"
(cd "$work/full" && find . ! -type d | sort) >"$work/installed"
for f in "${debs[@]}"; do dpkg-deb -c "$f"; done >"$work/contents"
grep -v '^d' "$work/contents" | awk '{print $6}' |
	grep -v -e '^\./usr/share/doc/' -e '^\./usr/share/lintian/overrides/' |
	sed -e 's|^\(\./usr/share/man/.*\)\.gz$|\1|' | sort >"$work/packaged"
diff "$work/installed" "$work/packaged" >"$work/diff" ||
	fail "the packages do not hold what cmake --install installs (< installed only, > packaged only): $(cat "$work/diff")"

# contains DEB MODE PATH: DEB holds PATH as a file of MODE, owned by root.
contains() {
	dpkg-deb -c "$1" | awk -v mode="$2" -v path="./$3" '$6 == path && $1 == mode && $2 == "root/root" {found=1}
		END {exit !found}' || fail "${1##*/}: no $2 root/root $3: $(dpkg-deb -c "$1" | grep -F "$3")"
}
for program in bootsim linuxload-mkimage qemu-boot linuxload-sign; do
	contains "$bootsim_deb" -rwxr-xr-x "usr/bin/$program"
done
contains "$bootsim_deb" -rw-r--r-- "usr/lib/$multiarch/linuxload/linuxload.mod"
# The script language's page is where bootsim, which reads scripts, is.
contains "$bootsim_deb" -rw-r--r-- usr/share/man/man5/linuxload.cfg.5.gz
[ -z "$efi_deb" ] || contains "$efi_deb" -rw-r--r-- usr/share/linuxload/BOOTAA64.EFI
contains "$lanwake_deb" -rwsr-xr-x usr/bin/lanwake
setid=$(grep -E '^-..[sS]|^-.....[sS]' "$work/contents" | grep -v ' \./usr/bin/lanwake$')
[ -z "$setid" ] || fail "set-user-ID or set-group-ID files besides lanwake: $setid"
field() { dpkg-deb -f "$1" "$2"; }
# relation DEB FIELD PACKAGE...: each PACKAGE stands alone in FIELD of DEB.
relation() {
	local deb=$1 name=$2 pkg
	shift 2
	for pkg in "$@"; do
		field "$deb" "$name" | tr ',' '\n' | grep -qx " *$pkg" ||
			fail "${deb##*/}: no $pkg in $name: $(field "$deb" "$name")"
	done
}
[ "$(field "$bootsim_deb" Architecture)" = "$arch" ] || fail "linuxload-bootsim is not Architecture: $arch"
relation "$lanwake_deb" Depends etherwake
# What qemu-boot and linuxload-sign run.
relation "$bootsim_deb" Recommends linuxload-efi qemu-system-arm qemu-efi-aarch64 mtools sbsigntool openssl
relation "$bootsim_deb" Suggests swtpm
if [ -n "$efi_deb" ]; then
	[ "$(field "$efi_deb" Architecture)" = arm64 ] || fail "linuxload-efi is not Architecture: arm64"
	# An amd64 linuxload-bootsim's Recommends is met by linuxload-efi:arm64.
	[ "$(field "$efi_deb" Multi-Arch)" = foreign ] || fail "linuxload-efi is not Multi-Arch: foreign"
fi
dpkg-deb -I "$lanwake_deb" | grep -q postinst && fail "lanwake has a postinst: its mode is the package's"

# Nothing of the build in the checkout or beside it.
left=$(find "$src" "$src/debian" -maxdepth 1 -newer "$work/start" \( -name 'obj-*' -o -name .debhelper \
	-o -name files -o -name debhelper-build-stamp -o -name '*.substvars' \) 2>/dev/null
	find "$(dirname -- "$src")" -maxdepth 1 -newer "$work/start" \
	\( -name '*.deb' -o -name '*.changes' -o -name '*.buildinfo' \) 2>/dev/null)
[ -z "$left" ] || fail "left by the build: $left"

rm -rf "$work/src" "$work/full"
for f in "${debs[@]}"; do dpkg-deb -x "$f" "$work/root"; done
usr=$work/root/usr
"$usr/bin/bootsim" --version | grep -qw -- "$version" || fail "bootsim --version: $("$usr/bin/bootsim" --version)"

# The unpacked lanwake, run by nobody, sends its magic packet as root: on lo
# of a network namespace of its own, where tcpdump sees it.
if [ "$(id -u)" -eq 0 ]; then
	chmod 711 "$work"
	unshare -n bash -c '
		ip link set lo up || exit 1
		tcpdump -i lo -c 1 -nn -e -l ether proto 0x0842 >"$1/wake.txt" 2>"$1/tcpdump.err" &
		dump=$!
		for _ in $(seq 50); do grep -q "^listening on" "$1/tcpdump.err" && break; sleep 0.1; done
		setpriv --reuid nobody --regid nogroup --clear-groups "$2" 52:54:00:12:34:56 lo
		echo $? >"$1/wake.status"
		(sleep 5; kill $dump 2>/dev/null) &
		wait $dump' - "$work" "$usr/bin/lanwake" >/dev/null 2>&1
	chmod 700 "$work"
	[ "$(cat "$work/wake.status" 2>/dev/null)" = 0 ] || fail "the unpacked lanwake run by nobody: status $(cat "$work/wake.status" 2>/dev/null)"
	grep -q '> 52:54:00:12:34:56, ethertype Unknown (0x0842)' "$work/wake.txt" ||
		fail "no magic packet from the unpacked lanwake run by nobody: $(cat "$work/wake.txt" "$work/tcpdump.err")"
fi

mkdir "$work/sim" && cd "$work/sim" || exit 1
"$usr/bin/linuxload-mkimage" Image 65536 || fail "the unpacked linuxload-mkimage failed"
printf 'hostname=appliance\n' >x.conf
"$usr/bin/bootsim" --dump dump -c 'linux Image root=/dev/vda2' -c 'initrd newc:/etc/x.conf:x.conf' -c boot \
	>sim.out 2>&1 || fail "the unpacked bootsim: $(cat sim.out)"
line=$(iconv -f UTF-16LE -t UTF-8 dump/load-options.bin 2>/dev/null | tr -d '\0')
[ "$line" = "BOOT_IMAGE=Image root=/dev/vda2" ] || fail "the unpacked bootsim's load options: '$line'"
[ "$(cpio -it --quiet <dump/initrd.img 2>/dev/null | tr '\n' ' ')" = "etc etc/x.conf " ] ||
	fail "the unpacked bootsim's initrd: $(cpio -it <dump/initrd.img 2>&1)"
cd "$work" || exit 1

qemu_boot=$usr/bin/qemu-boot
kernel=$("$qemu_boot" --prepare 2>"$work/prepare.err")
case $? in
0) ;;
69) echo "no boot on AAVMF: $(cat "$work/prepare.err")"; exit $status ;;
*) fail "qemu-boot --prepare: $(cat "$work/prepare.err")"; exit $status ;;
esac
printf 'linux /Image console=ttyAMA0 packaged\ninitrd newc:/init:/init\nboot\n' >"$work/linuxload.cfg"
[ -z "$efi_deb" ] || efi=$usr/share/linuxload/BOOTAA64.EFI
"$qemu_boot" --efi "$efi" --config "$work/linuxload.cfg" --log "$work/console.raw" \
	"/init=$init" </dev/null >/dev/null 2>"$work/boot.err"
booted=$?
tr -d '\r' <"$work/console.raw" >"$work/console.log"
[ $booted -eq 0 ] || fail "qemu-boot exited $booted: $(cat "$work/boot.err")"
grep -qaxF "init: cmdline: BOOT_IMAGE=/Image console=ttyAMA0 packaged" "$work/console.log" ||
	fail "$efi did not boot the kernel to /init: $(tail -20 "$work/console.log")"
grep -qaxF "init: power off" "$work/console.log" || fail "no power-off from /init"
[ $status -eq 0 ] && echo "built, checked and booted: $(cd "$work" && ls ./*.deb | tr '\n' ' ')"
exit $status
