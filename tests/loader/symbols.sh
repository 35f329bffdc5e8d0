#!/bin/bash
# SPDX-License-Identifier: MIT
# The module is a plug-in: it must define only its two entries, depend on no
# shared library, run no constructors, and import nothing but host operations
# and the C string functions the host provides.
set -u
module=$1
sanitized=${2:-OFF}
status=0

operations=${3:-$(dirname "$0")/../../host/operations.h}
host_ops=$(sed -n 's/^[[:space:]]*HOST_OP(\([A-Za-z_]*\),.*/\1/p' "$operations")
if [ -z "$host_ops" ]; then
	echo "no host operations found in $operations"
	exit 1
fi

defined=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$defined" != "on_module_load on_module_unload " ]; then
	echo "defined symbols: $defined (want on_module_load on_module_unload)"
	status=1
fi

for sym in $(nm -D --undefined-only "$module" | awk '{print $2}'); do
	case " $(echo $host_ops) " in *" $sym "*) continue ;; esac
	if [ "$sanitized" = ON ]; then
		case $sym in __asan_* | __ubsan_* | __sanitizer_* | __lsan_*) continue ;; esac
	fi
	echo "undefined symbol that is no host operation: $sym"
	status=1
done

needed=$(readelf -d "$module" | grep NEEDED)
if [ -n "$needed" ] && [ "$sanitized" != ON ]; then
	echo "module depends on shared libraries: $needed"
	status=1
fi

# Sections that would mean global constructors, destructors or exception
# tables; the linker may leave an empty .eh_frame behind.
unwanted=$(readelf -S -W "$module" | sed 's/^ *\[ *[0-9]*\]//' |
	awk '$1 ~ /^\.(init_array|ctors|fini_array|dtors|eh_frame|gcc_except_table)$/ &&
		$5 !~ /^0+$/ {print $1}')
if [ -n "$unwanted" ] && [ "$sanitized" != ON ]; then
	echo "module carries: $unwanted"
	status=1
fi

exit $status
