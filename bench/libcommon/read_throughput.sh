#!/bin/sh
# Prints how fast procGetOutput and procGetLines_cb read a child's 200 MB
# output compared with the fastest plain reader of the same child's output
# through a pipe (a bare read() loop, and "cat FILE | cat"), best of several
# runs; a ratio of 0.9 or more meets the goal. "cat FILE > /dev/null" (no
# pipe at all) is printed as the floor.
# Usage: bench/libcommon/read_throughput.sh [build dir] [MB] [runs]
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-libcommon}
mb=${2:-200}
if [ ! -x "$build/bin/libcommon_read_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target libcommon_read_bench >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Text lines of varied length, like a command's listing.
yes 'drwxr-xr-x  2 root root  4096 Dec 12 13:25 /opt/velta/quarn/lib/locale/some/longer/path/name' |
  head -c "$((mb * 1000 * 1000))" > "$work/data"
cat "$work/data" > /dev/null
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
runs=${3:-9}
"$build/bin/libcommon_read_bench" "$work/data" "$runs"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
