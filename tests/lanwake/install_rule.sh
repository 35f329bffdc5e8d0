#!/bin/sh
# SPDX-License-Identifier: MIT
# The install rule: lanwake ends up owned by root:root with mode 4755 (0755
# with -DLANWAKE_SETUID=OFF, where a package sets them), and a sanitizer
# build refuses to be installed at all.
# usage: install_rule.sh BUILD-DIR SANITIZE(ON|OFF) LANWAKE_SETUID(ON|OFF)
set -u
build=$1 sanitize=$2 setuid=$3
[ "$(id -u)" -eq 0 ] || { echo "needs root: the rule chowns to root"; exit 77; }
prefix=$(mktemp -d /tmp/lanwake-install-XXXXXX) || exit 1
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --component lanwake --prefix "$prefix" >"$prefix.log" 2>&1
status=$?
log=$(cat "$prefix.log"); rm -f "$prefix.log"
if [ "$sanitize" = ON ]; then
	[ $status -ne 0 ] && [ ! -e "$prefix/bin/lanwake" ] &&
		printf '%s\n' "$log" | tr -s ' \n' '  ' | grep -q 'must not be installed set-user-ID' &&
		{ echo "sanitizer build refused"; exit 0; }
	echo "a sanitizer build was installed: $log"; exit 1
fi
[ $status -eq 0 ] || { echo "install failed: $log"; exit 1; }
want="root:root 4755"
[ "$setuid" = ON ] || want="root:root 755"
found=$(stat -c '%U:%G %a' "$prefix/bin/lanwake") || exit 1
[ "$found" = "$want" ] || { echo "installed as $found, wanted $want"; exit 1; }
echo "installed as $found"
