#!/bin/sh
# Times the sender's change detection on two equal configuration files of
# 5,000 package records against cmp of the same files, both as whole
# processes taking turns, and prints the median, fastest and slowest run of
# each, the ratio of the medians (goal: at most 1.5) and the load average
# (figures taken at a load above 2 are not results).
#
#   bench/confsend/bench.sh [BUILD_DIR] [RUNS]     (default: build/h5, 501)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/h5}
runs=${2:-501}
bench=$build/bin/diffcheck_bench
alternate=$build/bin/bench_alternate
[ -x "$bench" ] && [ -x "$alternate" ] || {
  echo "build them first: cmake --build $build --target diffcheck_bench bench_alternate" >&2
  exit 2
}

work=$(mktemp -d /tmp/confsend-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# A realistic file: own-package record, OS record, 5,000 packages, end marker.
{
  echo '"LX-HD","quarn","3.4.1","1","2031/04/05 06:07:08","1.0","EUC","bench-host"'
  echo '"LX-OS","velta-release","9",,"Linux bench-host 5.10.0-21-amd64 #1 SMP Debian x86_64 GNU/Linux","Velta Linux release 9 (Plow)"'
  i=0
  awk 'BEGIN { for (i = 1; i <= 5000; i++)
    printf "\"LX-F1\",\"package-%05d-lib\",\"%d.%d.%d\",\"%d.el9\",\"Velta Linux Velta Example Vendor, Inc.\"\n", i, i % 7, i % 13, i % 101, i % 5 }'
  echo '"EOF"'
} > "$work/swconf_bench.new"
cp "$work/swconf_bench.new" "$work/swconf_bench.csv"
echo "files: $(wc -l < "$work/swconf_bench.new") lines, $(wc -c < "$work/swconf_bench.new") bytes each"

# Sanity: equal files compare equal with both tools.
"$bench" "$work/swconf_bench.new" "$work/swconf_bench.csv" "$work/copy" || { echo "bench says changed" >&2; exit 1; }
cmp -s "$work/swconf_bench.new" "$work/swconf_bench.csv"

echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
"$alternate" "$runs" -- "$bench" "$work/swconf_bench.new" "$work/swconf_bench.csv" "$work/copy" \
  -- "$(command -v cmp)" "$work/swconf_bench.new" "$work/swconf_bench.csv"
echo "goal: ratio of medians (diffcheck_bench / cmp) at most 1.5"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
awk '$1 > 2 { print "load above 2: run again when the machine is quieter" }' /proc/loadavg
