# SPDX-License-Identifier: MIT
"""qemu-boot: boots a linuxload configuration on AAVMF under QEMU."""
