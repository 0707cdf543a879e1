#!/bin/sh
# Prints the peak memory of quarnics sending an event whose log file is one
# line of MB megabytes (default 200) against one of a few bytes, RUNS times
# each, alternating (default 9): median, minimum, maximum, load average. The
# peak must not grow with the line (a few megabytes either way).
#
#   bench/eventsend/quarnics_memory.sh [BUILD_DIR] [MB] [RUNS]
# BUILD_DIR must be configured with -DQUARN_TESTING=ON (default build/bench,
# configured and built here when missing). Needs root.
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
mb=${2:-200}
runs=${3:-9}
if [ ! -x "$build/bin/quarnics_memory" ]; then
  cmake -S . -B "$build" -DQUARN_TESTING=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target quarnics_memory >/dev/null
fi
"$build/bin/quarnics_memory" "$mb" "$runs"
