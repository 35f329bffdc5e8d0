# SPDX-License-Identifier: MIT
# The fuzz configuration: libFuzzer's coverage and the sanitizers in every
# object; libFuzzer itself (-fsanitize=fuzzer, its main) only in the targets.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "FUZZ=ON needs clang: -DCMAKE_CXX_COMPILER=clang++-14")
endif()
if(SANITIZE)
  message(FATAL_ERROR "FUZZ=ON brings its own sanitizers: leave SANITIZE off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
  -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
