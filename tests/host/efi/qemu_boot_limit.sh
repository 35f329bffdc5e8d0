#!/bin/bash
# SPDX-License-Identifier: MIT
# How qemu-boot ends a boot: the time limit with its one retry, only for a
# machine whose firmware never started the boot application; a boot
# application the firmware cannot load and a firmware exception at once; a
# console that cannot be written; a signal, which stops QEMU and swtpm at
# once; and a run killed outright, which the next run sweeps, its QEMU's
# scratch files in the run's directory. Each leaves no process and no
# directory of its own.
set -u
qemu_boot=$1 mkimage=$2
. "$(dirname -- "$0")/qemu_boot_common.sh"

printf 'boot\n' >"$work/cfg"
printf 'not a PE image' >"$work/junk.efi"
app "$work/udf.efi" "$udf" || fail "no udf application"
app "$work/hang.efi" "$hang" || fail "no hanging application"
have_tpm=0
command -v swtpm >/dev/null && command -v swtpm_setup >/dev/null && have_tpm=1
tpm_arg=()
[ $have_tpm = 1 ] && tpm_arg=(--tpm)

# boot NAME ARGS...: status in $got, seconds in $took, stderr in NAME.err.
boot() {
	local name=$1 start=$SECONDS
	shift
	"$qemu_boot" --kernel '' --config "$work/cfg" "$@" </dev/null >/dev/null 2>"$work/$name.err"
	got=$? took=$((SECONDS - start))
	grep -qv '^qemu-boot: ' "$work/$name.err" && fail "$name: a message without 'qemu-boot: ': $(cat "$work/$name.err")"
	expect_no_leftovers "$name"
}

# The firmware cannot load the application and starts its shell: said at
# once, with the firmware's reason, and not tried again.
boot junk --efi "$work/junk.efi" --timeout 60 --log "$work/console"
[ $got = 1 ] || fail "junk: exit status $got, want 1"
grep -q 'the firmware could not load the boot application: Not Found, and started its shell' "$work/junk.err" ||
	fail "junk: the firmware's failure not said: $(cat "$work/junk.err")"
grep -q 'did not stop\|booting again' "$work/junk.err" && fail "junk: waited for the time limit: $(cat "$work/junk.err")"
[ $took -lt 20 ] || fail "junk: took $took s of a 60 s limit"
[ -s "$work/console" ] || fail "junk: no console log"

# A machine whose firmware never gets to the application, as one boot in
# fifty stalls under emulation (here a stand-in QEMU that only waits): the
# stall that a second attempt may get past.
mkdir "$work/stalls"
printf '%s\n' '#!/bin/bash' 'while [ $# -gt 0 ]; do [ "$1" = -pidfile ] && echo $$ >"$2"; shift; done' \
	'exec sleep 60' >"$work/stalls/qemu-system-aarch64"
chmod +x "$work/stalls/qemu-system-aarch64"
PATH=$work/stalls:$PATH boot stall --efi "$work/udf.efi" --timeout 2
[ $got = 124 ] || fail "stall: exit status $got, want 124"
[ "$(grep -c 'did not stop within 2 s' "$work/stall.err")" = 2 ] || fail "stall: not two time-outs reported"
grep -q 'booting again' "$work/stall.err" || fail "stall: no retry reported"
[ $took -lt 30 ] || fail "stall: two 2 s attempts took $took s"

# Started, then hung: no retry. 8 s, so that a loaded machine gets as far
# as starting the application.
boot hang --efi "$work/hang.efi" --timeout 8
[ $got = 124 ] || fail "hang: exit status $got, want 124"
[ "$(grep -c 'did not stop within 8 s' "$work/hang.err")" = 1 ] || fail "hang: not one time-out reported"
grep -q 'booting again' "$work/hang.err" && fail "hang: an application that had started was booted again"

# A firmware exception ends the attempt at once, with no retry.
boot udf --efi "$work/udf.efi" --timeout 60 --log "$work/udf.log"
[ $got = 5 ] || fail "udf: exit status $got, want 5"
grep -q 'the firmware took an exception: Synchronous Exception at 0x' "$work/udf.err" ||
	fail "udf: exception not reported: $(cat "$work/udf.err")"
[ $took -lt 20 ] || fail "udf: took $took s of a 60 s limit"
[ "$(grep -ac 'Synchronous Exception' "$work/udf.log")" -ge 1 ] || fail "udf: no exception in the log"

# Runs side by side make, sweep and remove the private directories under
# one lock: each ends as alone, and nothing is left.
for i in 1 2 3 4; do
	"$qemu_boot" --efi "$work/udf.efi" --kernel '' --config "$work/cfg" </dev/null >/dev/null 2>&1 &
	pids[$i]=$!
done
for i in 1 2 3 4; do
	wait ${pids[$i]}
	got=$?
	[ $got = 5 ] || fail "side by side: run $i exited $got, want 5"
done
expect_no_leftovers "side by side"

# A console that cannot be written in full: its own status.
boot full --efi "$work/udf.efi" --timeout 60 --log /dev/full
[ $got = 73 ] || fail "log on /dev/full: exit status $got, want 73"
grep -q 'No space left on device' "$work/full.err" || fail "log on /dev/full: no reason: $(cat "$work/full.err")"

# A log that is a pipe read by another program: the console goes through
# it, and the boot ends at its status rather than waiting on a reader.
mkfifo "$work/log.fifo"
cat "$work/log.fifo" >"$work/fifo.out" &
reader=$!
timeout 40 "$qemu_boot" --efi "$work/udf.efi" --kernel '' --config "$work/cfg" --log "$work/log.fifo" \
	</dev/null >/dev/null 2>"$work/fifo.err"
got=$?
[ $got = 5 ] || fail "log on a FIFO: exit status $got, want 5: $(cat "$work/fifo.err")"
kill $reader 2>/dev/null
wait $reader
grep -qa 'Synchronous Exception' "$work/fifo.out" || fail "log on a FIFO: the reader got no console"
expect_no_leftovers "log on a FIFO"

# A relative TMPDIR is one of the directory qemu-boot was started in, also
# for swtpm, which runs elsewhere.
mkdir "$work/cwd" "$work/cwd/rel"
(cd "$work/cwd" && TMPDIR=rel "$qemu_boot" --efi "$work/udf.efi" --kernel '' --config "$work/cfg" \
	"${tpm_arg[@]}" </dev/null >/dev/null 2>"$work/rel.err")
got=$?
[ $got = 5 ] || fail "relative TMPDIR${tpm_arg:+ with --tpm}: exit status $got, want 5: $(cat "$work/rel.err")"
[ -z "$(ls -A "$work/cwd/rel")" ] || fail "relative TMPDIR: left behind: $(ls -A "$work/cwd/rel")"

# A signal stops QEMU (and swtpm) at once; qemu-boot exits 128+N. SIGINT
# is given back its default, which a background job starts without.
for sig in HUP:1 INT:2 TERM:15; do
	name=${sig%:*} n=${sig#*:}
	rm -f "$work/sig.log"
	env --default-signal=INT "$qemu_boot" --efi "$work/hang.efi" --kernel '' --config "$work/cfg" \
		--timeout 60 --log "$work/sig.log" "${tpm_arg[@]}" </dev/null >/dev/null 2>"$work/sig.err" &
	pid=$!
	if ! wait_console "$work/sig.log" 'BdsDxe: starting'; then
		fail "SIG$name: the machine did not start: $(cat "$work/sig.err")"
		kill -KILL $pid
		wait $pid
		continue
	fi
	[ $have_tpm = 0 ] || [ -n "$(in_tmpdir | xargs -r ps -o comm= -p | grep -x swtpm)" ] ||
		fail "SIG$name: no swtpm running"
	start=$(date +%s%N)
	kill -s "$name" $pid
	wait $pid
	got=$? ms=$((($(date +%s%N) - start) / 1000000))
	[ $got = $((128 + n)) ] || fail "SIG$name: exit status $got, want $((128 + n))"
	[ $ms -lt 3000 ] || fail "SIG$name: took $ms ms to stop"
	grep -q "stopped by SIG$name" "$work/sig.err" || fail "SIG$name: not reported: $(cat "$work/sig.err")"
	expect_no_leftovers "SIG$name"
	echo "SIG$name: exit status $got after $ms ms${tpm_arg:+, with swtpm}"
done

# A signal while the run sets up, swtpm_setup and the swtpm it starts
# included: stopped all the same.
if [ $have_tpm = 1 ]; then
	for delay in 0.1 0.2 0.3 0.4 0.6; do
		"$qemu_boot" --efi "$work/hang.efi" --kernel '' --config "$work/cfg" --timeout 60 --tpm \
			</dev/null >/dev/null 2>"$work/early.err" &
		pid=$!
		sleep $delay
		kill -TERM $pid
		wait $pid
		got=$?
		[ $got = 143 ] || fail "SIGTERM after $delay s: exit status $got: $(cat "$work/early.err")"
		expect_no_leftovers "SIGTERM after $delay s"
	done
fi

# Killed outright: QEMU runs on to its time limit, its directory in use;
# the next run leaves that alone, and sweeps it once QEMU is gone.
rm -f "$work/sig.log"
"$qemu_boot" --efi "$work/hang.efi" --kernel '' --config "$work/cfg" --timeout 60 \
	--log "$work/sig.log" </dev/null >/dev/null 2>&1 &
pid=$!
if wait_console "$work/sig.log" 'BdsDxe: starting'; then
	kill -KILL $pid
	wait $pid 2>/dev/null
	dead=$(ls -d "$TMPDIR"/qemu-boot.*/run.* 2>/dev/null)
	qemu_pid=$(cat "$dead/qemu.pid" 2>/dev/null)
	[ -n "$dead" ] && [ -n "$qemu_pid" ] || fail "SIGKILL: no run directory with QEMU left: $(leftovers)"
	# QEMU's scratch files (vl.*, left by a signal as it starts) go with
	# the run's directory.
	tr '\0' '\n' <"/proc/$qemu_pid/environ" | grep -qxF "TMPDIR=$dead/tmp" ||
		fail "SIGKILL: QEMU's TMPDIR is not the run's: $(tr '\0' '\n' <"/proc/$qemu_pid/environ" | grep ^TMPDIR=)"
	"$qemu_boot" --config "$work/cfg" --efi "$work/udf.efi" --kernel /EFI >/dev/null 2>&1
	[ -d "$dead" ] || fail "SIGKILL: a run swept the directory of a QEMU still running"
	kill "$qemu_pid" 2>/dev/null
	for _ in $(seq 50); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
	"$qemu_boot" --config "$work/cfg" --efi "$work/udf.efi" --kernel /EFI >/dev/null 2>&1
	[ ! -e "$dead" ] || fail "SIGKILL: the next run did not sweep the dead run's directory"
	expect_no_leftovers SIGKILL
	echo "SIGKILL: ${dead#"$TMPDIR"/} kept while its QEMU ran, swept after"
else
	fail "SIGKILL: the machine did not start"
	kill -KILL $pid
fi

exit $status
