#!/bin/sh
# Checks the source format, builds the suite and runs every test: fuzz
# targets (clang), the threaded tools under ThreadSanitizer, the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and finally the whole suite in an ordinary build.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

step() { printf '\n=== %s ===\n' "$*"; }

step "source format (clang-format, .clang-format)"
scripts/check-format.sh

step "fuzz targets (clang, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DQUARN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"$jobs" --target fuzzers
ctest --test-dir build/fuzz -L fuzz -j"$jobs" --output-on-failure

step "threaded code under ThreadSanitizer"
cmake -S . -B build/tsan -DQUARN_TESTING=ON -DQUARN_SANITIZE=thread >/dev/null
cmake --build build/tsan -j"$jobs"
ctest --test-dir build/tsan -L threads -j"$jobs" --output-on-failure

step "whole suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -DQUARN_TESTING=ON -DQUARN_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan -j"$jobs" --output-on-failure

step "whole suite"
cmake -S . -B build/test -DQUARN_TESTING=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test -j"$jobs" --output-on-failure

step "the 32-bit build (i386)"
scripts/test-i386.sh
