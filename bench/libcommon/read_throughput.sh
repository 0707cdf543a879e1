#!/bin/sh
# Prints how fast procGetOutput and procGetLines_cb read a child's 200 MB
# output compared with the fastest plain reader of the same child's output
# through a pipe (a bare read() loop, and "cat FILE | cat"), the methods
# taking turns in each run: median, fastest and slowest run of each, every
# run's time, and the ratios to the fastest pipe reader's median (goals: 0.9
# or more at the median, 0.7 or more for the slowest run). "cat FILE >
# /dev/null" (no pipe at all) is printed as the floor. The load average is
# printed before and after; figures taken at a load above 2 are not results.
# Usage: bench/libcommon/read_throughput.sh [build dir] [MB] [runs]
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-libcommon}
mb=${2:-200}
runs=${3:-11}
[ "$runs" -ge 9 ] || { echo "at least 9 runs" >&2; exit 2; }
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
load() { echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"; }
load
"$build/bin/libcommon_read_bench" "$work/data" "$runs"
load
awk '$1 > 2 { print "load above 2: run again when the machine is quieter" }' /proc/loadavg
