#!/bin/sh
# The 32-bit Intel build: the whole suite built as i386 (-m32, Debian's
# multilib compilers and i386 libraries) and its whole test suite run, then
# the files the i386 and the x86_64 programs write compared byte for byte
# (scripts/same-files.sh).
#
# GoogleTest: Debian's libgtest-dev ships a 64-bit static library and the
# sources in /usr/src/googletest; the sources are built once with -m32 into
# build/i386-gtest (no foreign dpkg architecture needed).
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=$(nproc)
toolchain="$top/cmake/i386.cmake"
gtest="$top/build/i386-gtest"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

step() { printf '\n=== %s ===\n' "$*"; }

if [ ! -f "$gtest/install/lib/libgtest.a" ]; then
  step "GoogleTest for i386 (from /usr/src/googletest)"
  cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest" -j"$jobs" >/dev/null
  cmake --install "$gtest" >/dev/null
fi

step "whole suite as i386"
cmake -S . -B build/i386 -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUARN_TESTING=ON \
  -DCMAKE_PREFIX_PATH="$gtest/install" >/dev/null
cmake --build build/i386 -j"$jobs"
ctest --test-dir build/i386 -j"$jobs" --output-on-failure

step "the files written by the i386 and the x86_64 programs are the same"
# The x86_64 test build of scripts/test.sh, made here when it is not there.
cmake -S . -B build/test -DQUARN_TESTING=ON >/dev/null
cmake --build build/test -j"$jobs"
scripts/same-files.sh build/test build/i386
