# SPDX-License-Identifier: MIT
# The module's sources, in one place for every build that links it: the
# plug-in here, the test binaries, and the firmware host's cross build.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH linuxload_root)
set(LINUXLOAD_SOURCES
  ${linuxload_root}/loader/arm64/linux/boot.cpp
  ${linuxload_root}/loader/arm64/linux/efi_start.cpp
  ${linuxload_root}/loader/arm64/linux/header.cpp
  ${linuxload_root}/loader/arm64/linux/initrd.cpp
  ${linuxload_root}/loader/arm64/linux/linux.cpp
  ${linuxload_root}/loader/arm64/linux/module.cpp
  ${linuxload_root}/loader/arm64/linux/utf16.cpp
  ${linuxload_root}/loader/linux/assemble.cpp
  ${linuxload_root}/loader/linux/newc.cpp
  ${linuxload_root}/loader/linux/parents.cpp
  ${linuxload_root}/loader/linux/plan.cpp
  ${linuxload_root}/cmdline/cmdline.cpp)

# What the plug-in may show the host: its two entries, nothing else.
set(LINUXLOAD_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
