#!/bin/sh
# Prints the peak memory of quarncs comparing and sending two configuration
# files of MB megabytes (default 300) that differ near the end, and that differ
# just before the end of the first block it reads. The peak must not grow
# with the size of the files (a few megabytes).
#
#   bench/confsend/quarncs_memory.sh [BUILD_DIR] [MB]
# BUILD_DIR must be configured with -DQUARN_TESTING=ON (default build/bench,
# configured and built here when missing). Needs root and 4 x MB of space in /tmp.
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
mb=${2:-300}
if [ ! -x "$build/bin/quarncs_memory" ]; then
  cmake -S . -B "$build" -DQUARN_TESTING=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target quarncs_memory >/dev/null
fi
"$build/bin/quarncs_memory" "$mb"
