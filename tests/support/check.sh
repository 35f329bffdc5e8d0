# SPDX-License-Identifier: MIT
# Sourced by the shell checks: a scratch directory gone at exit, failures
# counted rather than fatal so that one run reports them all, and a runner
# that checks a program's exit status and stderr.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

fail() {
	echo "FAIL: $*"
	status=1
}

# expect_run NAME WANT-STATUS STDERR-PART PROGRAM ARGS...; an empty part
# checks the status alone.
expect_run() {
	local name=$1 want=$2 part=$3 program=$4 got
	shift 4
	"$program" "$@" </dev/null >"$work/out" 2>"$work/err"
	got=$?
	[ "$got" = "$want" ] || fail "$name $*: exit status $got, want $want: $(cat "$work/err")"
	[ -z "$part" ] || grep -qF -- "$part" "$work/err" || fail "$name $*: no '$part' in: $(cat "$work/err")"
}
