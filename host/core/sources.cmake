# SPDX-License-Identifier: MIT
# The host core's sources and compile options, in one place for every build
# that links the core: the native one here and the firmware host's cross build.
set(HOST_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/words.cpp)

# The boot entries, for hosts with a boot volume: they read files and need
# the port of host/core/entries.h.
set(HOST_ENTRIES_SOURCES ${CMAKE_CURRENT_LIST_DIR}/devtree_file.cpp ${CMAKE_CURRENT_LIST_DIR}/entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader_vars.cpp)

# The device-tree edits, for the hosts, which all link libfdt.
set(HOST_DEVTREE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/devtree.cpp)

# Freestanding, as the module: no C++ runtime, no exceptions, no unwinding
# tables, no constructors that would need one.
set(HOST_CORE_COMPILE_OPTIONS -ffreestanding -fno-exceptions -fno-rtti
  -fno-stack-protector -fno-threadsafe-statics -fno-asynchronous-unwind-tables
  -fno-unwind-tables -nostdinc++)
