# SPDX-License-Identifier: MIT
# Sourced by the qemu-boot checks that start machines: a skip without QEMU,
# a scratch TMPDIR whose leftovers can be listed, and boot applications
# that misbehave at once, made from mkimage's stub kernel (a PE32+ image
# whose entry is the first word of its text, at file offset 0x200).
command -v qemu-system-aarch64 >/dev/null && [ -r /usr/share/AAVMF/AAVMF_CODE.fd ] ||
	{ echo "skipped: QEMU or AAVMF not installed"; exit 77; }
. "$(dirname -- "$0")/../../support/check.sh"
# A comma and a space, which QEMU's and swtpm's option lists must not misread.
export TMPDIR="$work/tmp, dir"
mkdir "$TMPDIR"

# app FILE WORD: the application, its first instruction WORD as 4 bytes.
app() {
	"$mkimage" -t stub "$1" 8192 >/dev/null && printf "$2" | dd of="$1" bs=1 seek=512 conv=notrunc status=none
}
udf='\x00\x00\x00\x00'	# udf #0: the firmware takes a Synchronous Exception
hang='\x00\x00\x00\x14'	# b .: runs forever once started

# What runs in TMPDIR: named in its command line, or working there.
in_tmpdir() {
	local p
	pgrep -f -- "$TMPDIR"
	for p in /proc/[0-9]*; do
		[[ $(readlink "$p/cwd" 2>/dev/null) == "$TMPDIR"* ]] && echo "${p#/proc/}"
	done
}
# What is left of qemu-boot's private directories and processes.
leftovers() {
	ls -A "$TMPDIR"
	in_tmpdir | sort -u | xargs -r ps -o pid=,args= -p
}
# Waits up to 5 s for the leftovers to go, then fails naming them.
expect_no_leftovers() {
	local i
	for i in $(seq 50); do
		[ -z "$(leftovers)" ] && return 0
		sleep 0.1
	done
	fail "$1: left behind: $(leftovers)"
}
# Waits up to 20 s for a line in a console log.
wait_console() {
	local i
	for i in $(seq 200); do
		grep -qaF -- "$2" "$1" 2>/dev/null && return 0
		sleep 0.1
	done
	return 1
}
