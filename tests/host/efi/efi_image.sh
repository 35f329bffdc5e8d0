#!/bin/bash
# SPDX-License-Identifier: MIT
# BOOTAA64.EFI as the firmware will see it: a PE32+ image for arm64 with the
# EFI application subsystem that imports nothing, built from an ELF whose
# only relocations are the ones gnu-efi's self-relocation applies, with no
# undefined symbols, no thread-local storage and no constructors anywhere.
# The module's objects call nothing but host operations.
set -u
image=$1 elf=$2 tools=$3 operations=$4
shift 4
objdump=${tools}objdump readelf=${tools}readelf nm=${tools}nm
status=0
fail() { echo "FAIL: $*"; status=1; }

headers=$("$objdump" -p "$image") || { echo "$objdump cannot read $image"; exit 1; }
grep -q 'file format pei-aarch64-little' <<<"$headers" || fail "not a PE image for arm64"
grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || fail "not PE32+"
grep -Eq '^Subsystem[[:space:]]+0000000a' <<<"$headers" || fail "subsystem is not 10 (EFI application)"
for entry in 'Import Directory' 'Import Address Table Directory' 'Delay Import Directory' \
	'Bound Import Directory'; do
	grep -Eq "^Entry [0-9a-f] 0+ 0+ $entry" <<<"$headers" || fail "$entry is not empty"
done
grep -q 'The Import Tables' <<<"$headers" && fail "the image has import tables"

undefined=$("$nm" -u "$elf")
[ -z "$undefined" ] || fail "undefined symbols: $undefined"
relocations=$("$readelf" -rW "$elf" | awk '/^[0-9a-f]+ /{print $3}' | sort -u | tr '\n' ' ')
[ "$relocations" = "R_AARCH64_RELATIVE " ] ||
	fail "relocations other than R_AARCH64_RELATIVE: $relocations"

# Constructors, destructors and thread-local data: nothing runs them here.
sections() { "$readelf" -SW "$1" | sed 's/^ *\[ *[0-9]*\] *//' | awk '{print $1}'; }
unwanted='^\.(init_array|fini_array|ctors|dtors|preinit_array|tdata|tbss)'
bad=$(sections "$elf" | grep -E "$unwanted")
[ -z "$bad" ] || fail "$elf has sections $bad"
module=()
for object in "$@"; do
	bad=$(sections "$object" | grep -E "$unwanted")
	[ -z "$bad" ] || fail "$object has sections $bad"
	case $object in */obj/loader/* | */obj/cmdline/*) module+=("$object") ;; esac
done
[ ${#module[@]} -gt 0 ] || fail "no module objects given"

# What the module's objects need from outside themselves.
host_ops=" $(sed -n 's/^[[:space:]]*HOST_OP(\([A-Za-z_]*\),.*/\1/p' "$operations" | tr '\n' ' ') "
defined=" $("$nm" --defined-only "${module[@]}" | awk 'NF == 3 {print $3}' | tr '\n' ' ') "
for sym in $("$nm" -u "${module[@]}" | awk '{print $2}' | sort -u); do
	case $defined in *" $sym "*) continue ;; esac
	case $host_ops in *" $sym "*) continue ;; esac
	[ "$sym" = _GLOBAL_OFFSET_TABLE_ ] && continue
	fail "the module calls $sym, no host operation"
done
[ $status -eq 0 ] && echo "BOOTAA64.EFI: PE32+ arm64 EFI application, no imports, $# objects checked"
exit $status
