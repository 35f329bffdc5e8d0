#!/bin/bash
# SPDX-License-Identifier: MIT
# The manual pages: clean for mandoc's and groff's checks, shown by man,
# of this version, with the sections a reader looks for, and naming every
# long option that the program's --help names.
set -u
version=$1 pages=$2 install_check=$3 build=$4 bootsim=$5 mkimage=$6 sign=$7 qemu_boot=$8
for tool in mandoc groff man; do
	command -v $tool >/dev/null || { echo "skipped: no $tool (apt-get install mandoc groff-base man-db)"; exit 77; }
done
. "$(dirname -- "$0")/../support/check.sh"
export LC_ALL=C.UTF-8 MANWIDTH=80

for page in "$pages"/*.[1-8]; do
	name=$(basename -- "$page")
	out=$(mandoc -Tlint -Wall "$page" 2>&1) || fail "$name: mandoc -Tlint exits $?"
	[ -z "$out" ] || fail "$name: mandoc -Tlint: $out"
	out=$(groff -ww -man -z "$page" 2>&1) || fail "$name: groff exits $?"
	[ -z "$out" ] || fail "$name: groff -ww: $out"
	shown=$(man -l "$page" 2>"$work/err") || fail "$name: man -l exits $?"
	[ ! -s "$work/err" ] || fail "$name: man -l: $(cat "$work/err")"
	title=${name%.*} th=$(grep '^\.TH' "$page")
	title=${title^^}
	[[ $th == ".TH ${title//-/\\-} ${name##*.} "*" \"linuxload $version\""* ]] ||
		fail "$name: .TH does not give $title ${name##*.} and linuxload $version: $th"
	for section in NAME SYNOPSIS DESCRIPTION EXAMPLES "SEE ALSO"; do
		grep -qx "$section" <<<"$shown" || fail "$name: no $section section"
	done
	case $name in
	*.1) grep -qx "EXIT STATUS" <<<"$shown" || fail "$name: no EXIT STATUS section" ;;
	esac
done
for expected in bootsim.1 linuxload-mkimage.1 linuxload-sign.1 qemu-boot.1 lanwake.1 linuxload.cfg.5; do
	[ -f "$pages/$expected" ] || fail "no page $expected"
done

# Installed with their components where man finds them by name (lanwake's
# component is left out: its install must be root's).
if [ "$install_check" = ON ]; then
	for component in bootsim efi; do
		cmake --install "$build" --prefix "$work/prefix" --component $component >"$work/log" 2>&1 ||
			fail "cmake --install --component $component: $(cat "$work/log")"
	done
	for page in bootsim.1 linuxload-mkimage.1 linuxload-sign.1 qemu-boot.1 linuxload.cfg.5; do
		section=${page##*.}
		cmp -s "$pages/$page" "$work/prefix/share/man/man$section/$page" ||
			fail "$page not installed in share/man"
		man -M "$work/prefix/share/man" "$section" "${page%.*}" >/dev/null 2>&1 ||
			fail "man -M PREFIX/share/man $section ${page%.*} finds no page"
	done
fi

# PAGE PROGRAM: each --option of the help text is in the page.
options_of() { "$2" --help | grep -o -- '--[a-z][a-z-]*' | sort -u; }
for pair in "bootsim.1 $bootsim" "linuxload-mkimage.1 $mkimage" "linuxload-sign.1 $sign" \
	"qemu-boot.1 $qemu_boot"; do
	set -- $pair
	help_options=$(options_of "$@") || fail "$2 --help exits $?"
	[ -n "$help_options" ] || fail "$2 --help names no option"
	for option in $help_options; do
		grep -qF -- "${option//-/\\-}" "$pages/$1" || fail "$1: no $option, which $2 --help names"
	done
done
exit $status
