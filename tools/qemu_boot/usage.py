# SPDX-License-Identifier: MIT
"""The text of --help."""


def text(inst, marker):
    return """usage: qemu-boot [OPTION...] --config FILE [FILE | /PATH=FILE | DIR]...
       qemu-boot --prepare [--secure-boot] [--tpm] [--kernel-cache DIR]
       qemu-boot --help | --version

Lays out a FAT boot volume holding EFI/BOOT/BOOTAA64.EFI, the configuration
as /linuxload.cfg, the stock Debian arm64 kernel as /Image and the given
files, then starts it on AAVMF under QEMU (virt, cortex-a57, one vCPU, 1 GiB
unless --memory) with the serial console on standard output. The firmware
starts \\EFI\\BOOT\\BOOTAA64.EFI by itself; QEMU ends when the machine powers
off or resets.

  FILE            copied to the root of the volume under its own name
  /PATH=FILE      copied to /PATH on the volume (directories are created)
  DIR             its contents copied to the root of the volume

  -c, --config FILE     the script, placed as /linuxload.cfg
  -e, --efi FILE        the boot application (default:
                        %(efi)s)
  -k, --kernel PATH     volume path of the stock kernel (default /Image);
                        an empty PATH leaves it out
      --kernel-cache DIR
                        where the stock kernel is kept (default
                        ${XDG_CACHE_HOME:-$HOME/.cache}/linuxload); one this
                        user cannot write is only read
  -m, --memory SIZE     the machine's RAM, as QEMU's -m: MiB, or with a K,
                        M, G or T suffix (default 1G)
  -t, --timeout S       time limit of one boot attempt (default 120)
      --retries N       attempts after one that ran out of time before the
                        firmware started the boot application (default 1)
  -l, --log FILE        write the console of the last attempt to FILE (a pipe
                        too); not one of the volume's files, nor in the
                        kernel cache
      --secure-boot     boot with Secure Boot on: AAVMF_CODE.snakeoil.fd and
                        AAVMF_VARS.snakeoil.fd, BOOTAA64.EFI and the kernel
                        signed with Debian's snakeoil test key
                        (%(signer)s)
      --no-sign-kernel  with --secure-boot, leave the kernel unsigned
      --tpm             give the machine a software TPM 2.0 (swtpm), fresh
                        for this run and stopped when it ends
      --acpi            describe the machine with ACPI (virt,acpi=on): the
                        firmware then hands over no device tree
      --interactive     the console is this terminal, keys included, for the
                        prompt of BOOTAA64.EFI: one attempt, a day's time
                        limit unless --timeout is given (Ctrl-A x quits QEMU)
      --volume DIR      lay the volume out in DIR and keep it; DIR is new,
                        empty or a volume that qemu-boot laid out before (it
                        lists what it wrote in DIR%(marker)s, with
                        each file's inode, size and time, and refuses a DIR
                        that holds anything else or a file changed since)
      --foreign-volume  with --volume, take a DIR that another user owns or
                        that its group or everyone may write; the machine
                        then boots a FAT image of the volume, and DIR gets
                        none of its writes
      --prepare         %(prepare)s
  -h, --help            this text
      --version         the version

Volume paths must differ in more than case: FAT names ignore it, and each
name is at most 255 bytes. Files of more than 384 MiB in all, or a root that
needs more than 480 of FAT16's 512 entries (one per name and one per 13
characters), make a FAT32 image (with mtools) instead of QEMU's FAT16 view
of the directory.

The stock kernel is the newest linux-image-*-arm64-unsigned package, fetched
with apt-get download and unpacked without installing it; the cached kernel
is checked each time it is used. %(installs)s The snakeoil key is a test key
that everyone has: a machine that trusts it trusts anything; it serves these
test boots only.

Private files go to ${TMPDIR:-/tmp}/qemu-boot.UID/run.*, removed at the
end; a run that was killed is removed by the next run.

Exit status:
  0    the machine powered off or reset: a kernel took over, or poweroff
       or reset was typed at the console prompt
  1    QEMU failed (its messages precede), the firmware could not load the
       boot application or got control back from it, or another failure
  2    usage error
  3    the kernel panicked, whatever it did next
  4    the script ended without a kernel taking over: the host shut the
       machine down
  5    the firmware took an exception ("Synchronous Exception")
  69   QEMU, AAVMF, mtools, BOOTAA64.EFI, the signing tool or the kernel
       cannot be had
  73   the log or standard output cannot be written
  124  the machine did not stop within the time limit
  128+N  stopped by signal N (SIGHUP, SIGINT, SIGTERM): QEMU and swtpm
       are stopped at once and the private files removed
""" % {
        "efi": inst.efi_default_text(),
        "signer": inst.signer_text(),
        "marker": marker,
        "prepare": ("install QEMU and AAVMF if they are missing, fetch the\n"
                    "                        stock kernel, print its path and exit"
                    if inst.checkout else
                    "check for QEMU and AAVMF, fetch the stock kernel,\n"
                    "                        print its path and exit"),
        "installs": ("Run from the source checkout as root, it installs\n"
                     "missing QEMU and AAVMF with apt-get, as it does mtools for FAT32,\n"
                     "sbsigntool for --secure-boot and swtpm for --tpm; installed, it\n"
                     "names the packages it misses and exits 69, changing nothing."
                     if inst.checkout else
                     "It installs nothing: a package it misses\n"
                     "(qemu-system-arm, qemu-efi-aarch64, mtools, sbsigntool, swtpm) is\n"
                     "named, and it exits 69."),
    }
