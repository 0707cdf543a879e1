#!/bin/sh
# Prints the peak memory of quarncs comparing and sending two configuration
# files of MB megabytes (default 300) that differ near the end, and that differ
# just before the end of the first block it reads, the two cases taking turns
# RUNS times (default 9): median, smallest and largest peak of each, and the
# load average. The peak must not grow with the size of the files (a few
# megabytes).
#
#   bench/confsend/quarncs_memory.sh [BUILD_DIR] [MB] [RUNS]
# BUILD_DIR must be configured with -DQUARN_TESTING=ON (default build/bench,
# configured and built here when missing). Needs root and 4 x MB of space in /tmp.
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
mb=${2:-300}
runs=${3:-9}
[ "$runs" -ge 9 ] || { echo "at least 9 runs" >&2; exit 2; }
if [ ! -x "$build/bin/quarncs_memory" ]; then
  cmake -S . -B "$build" -DQUARN_TESTING=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target quarncs_memory >/dev/null
fi
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
"$build/bin/quarncs_memory" "$mb" "$runs"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
