#!/bin/bash
# SPDX-License-Identifier: MIT
# The installed set without the build tree: installed into a scratch prefix,
# moved elsewhere, and run there (as root with the build and source trees
# hidden by empty mounts, and the build tree's program and module paths
# holding a link to the installed bootsim and a module that is not one); the
# installed bootsim loads the installed module, never the build tree's. A
# sanitizer build refuses any install, leaving the prefix empty.
# usage: relocated.sh SOURCE-DIR BUILD-DIR SANITIZE(ON|OFF) EFI-APP LIBDIR BUILT-BOOTSIM BUILT-MODULE
set -u
src=$1 build=$2 sanitize=$3 efi=$4 libdir=$5 built_bootsim=$6 built_module=$7
. "$(dirname -- "$0")/../support/check.sh"
prefix=$work/prefix

if [ "$sanitize" = ON ]; then
	for component in "" bootsim efi lanwake; do
		rm -rf "$prefix" && mkdir "$prefix"
		cmake --install "$build" --prefix "$prefix" ${component:+--component $component} \
			>"$work/log" 2>&1 && fail "${component:-everything}: a sanitizer build was installed"
		tr -s ' \n' '  ' <"$work/log" | grep -q 'a -DSANITIZE=ON build must not be installed' ||
			fail "${component:-everything}: no clear refusal: $(cat "$work/log")"
		[ -z "$(ls -A "$prefix")" ] || fail "${component:-everything}: left $(find "$prefix" -mindepth 1)"
	done
	exit $status
fi

# lanwake's rule needs root (it is set-user-ID root); the rest installs for anyone.
components="bootsim efi"
[ "$(id -u)" -eq 0 ] && components="$components lanwake"
for component in $components; do
	cmake --install "$build" --prefix "$prefix" --component "$component" >"$work/log" 2>&1 ||
		{ echo "FAIL: cmake --install --component $component: $(cat "$work/log")"; exit 1; }
done
for file in bin/bootsim bin/linuxload-mkimage bin/qemu-boot share/linuxload/qemu_boot/main.py bin/linuxload-sign \
	"$libdir/linuxload/linuxload.mod" \
	${efi:+share/linuxload/BOOTAA64.EFI}; do
	[ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -e "$prefix/bin/mkimage" ] && fail "bin/mkimage installed: a name another package's tool has"

# Moved under a name a shell would split, and run through a symbolic link.
moved="$work/else where/o'pt"
mkdir -p "$work/else where" "$work/links" "$work/run" && cp -a "$prefix" "$moved" && rm -rf "$prefix"
ln -s "$moved/bin/bootsim" "$work/links/bootsim"

# The moved tools make a kernel, bootsim boots it.
cat >"$work/boot.sh" <<'SCRIPT'
set -e
cd "$1/run"
"$2/bin/linuxload-mkimage" Image 65536
"$1/links/bootsim" --dump dump -c 'linux Image root=/dev/vda2' -c boot
[ -z "${3:-}" ] || "$3" -c help | grep -q '^linux '
SCRIPT
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
	echo "running with $build and $src hidden, a link to the moved bootsim at $built_bootsim"
	unshare --mount bash -c 'mount --make-rprivate / && mount -t tmpfs none "$4" &&
		mkdir -p "$3" && mount -t tmpfs none "$3" &&
		mkdir -p "$(dirname "$5")" "$(dirname "$6")" && ln -s "$2/bin/bootsim" "$5" &&
		echo "not a module" >"$6" && bash "$1/boot.sh" "$1" "$2" "$5"' \
		- "$work" "$moved" "$build" "$src" "$built_bootsim" "$built_module" >"$work/out" 2>&1
else
	echo "not root: the build tree stays visible, the moved prefix is all that is run"
	bash "$work/boot.sh" "$work" "$moved" >"$work/out" 2>&1
fi
got=$?
[ $got -eq 0 ] || fail "the moved bootsim exited $got: $(cat "$work/out")"
# The moved qemu-boot finds its modules beside itself, through a link too.
ln -s "$moved/bin/qemu-boot" "$work/links/qemu-boot"
[ "$("$work/links/qemu-boot" --version 2>&1)" = "qemu-boot $(sed -n 's/^project(linuxload VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
	fail "the moved qemu-boot: $("$work/links/qemu-boot" --version 2>&1)"
line=$(iconv -f UTF-16LE -t UTF-8 "$work/run/dump/load-options.bin" 2>/dev/null | tr -d '\0')
[ "$line" = "BOOT_IMAGE=Image root=/dev/vda2" ] || fail "load options '$line'"

# Without its module, the moved bootsim names the module it looked for
# beside itself, and loads no other.
rm "$moved/$libdir/linuxload/linuxload.mod"
(cd "$work/run" && "$moved/bin/bootsim" -c help) >"$work/out" 2>"$work/err"
got=$?
[ $got -ne 0 ] || fail "ran without its module: $(cat "$work/out")"
grep -qF "cannot load module: $moved/bin/../$libdir/linuxload/linuxload.mod:" "$work/err" ||
	fail "not the installed module's path: $(cat "$work/err")"
exit $status
