#!/bin/sh
# Benchmark of the collector: swgather against the bare commands it runs.
#
# Makes (once, cached in the build tree) a private RPM database of N packages
# (default 2000: one spec file with N-1 subpackages, registered in one
# "rpm -i --justdb" transaction), then times, alternately and RUNS times each:
#   - swgather writing the configuration to a file, and
#   - baseline.sh, which runs the very same rpm, uname and cat commands back to
#     back through the shell, writing their output to a file,
# and prints the median, fastest and slowest run of each, the ratio of the
# medians (goal: at most 1.10), swgather's peak resident memory (which must
# not grow with the number of packages) and the load average before and after
# the runs (figures taken at a load above 2 are not results).
#
# Usage: bench/collector/run.sh [BUILD_DIR] [PACKAGES] [RUNS]
# BUILD_DIR must be a build configured with -DQUARN_TESTING=ON (the programs
# then keep every fixed path inside a private root); default build/bench,
# configured and built here when missing.
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
packages=${2:-2000}
runs=${3:-9}
[ "$runs" -ge 9 ] || { echo "at least 9 runs" >&2; exit 2; }
here=bench/collector

if [ ! -x "$build/bin/swgather" ]; then
  cmake -S . -B "$build" -DQUARN_TESTING=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target swgather >/dev/null
fi
swgather=$(cd "$build/bin" && pwd)/swgather

work=$(mktemp -d /tmp/quarn-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# The package database, cached per size in the build tree.
db=$(cd "$build" && pwd)/bench-rpmdb-$packages
if [ ! -e "$db/.complete" ]; then
  echo "building a database of $packages packages (once)..." >&2
  rm -rf "$db"
  top=$work/top
  mkdir -p "$top/SPECS" "$work/bhome"
  printf '%%_dbpath %s\n%%_topdir %s\n' "$db" "$top" > "$work/bhome/.rpmmacros"
  spec=$top/SPECS/bench.spec
  {
    printf 'Name: quarn\nVersion: 3.4.1\nRelease: 1\nSummary: bench\nLicense: none\n'
    printf 'BuildArch: noarch\nVendor: Velta Corp\nDistribution: Velta Linux\n%%description\nbench\n'
    i=1
    while [ "$i" -lt "$packages" ]; do
      printf '%%package -n bench-package-%05d\nSummary: bench\nVersion: 1.%d\nRelease: %d\n' "$i" "$i" "$i"
      printf '%%description -n bench-package-%05d\nbench\n' "$i"
      i=$((i + 1))
    done
    printf '%%install\nmkdir -p %%{buildroot}/etc\necho bench > %%{buildroot}/etc/redhat-release\n'
    printf '%%files\n/etc/redhat-release\n'
    i=1
    while [ "$i" -lt "$packages" ]; do
      printf '%%files -n bench-package-%05d\n' "$i"
      i=$((i + 1))
    done
  } > "$spec"
  HOME=$work/bhome rpmbuild -bb --quiet "$spec" >/dev/null 2>&1
  HOME=$work/bhome rpm --initdb
  HOME=$work/bhome rpm -i --nodeps --justdb --noscripts --ignoresize "$top"/RPMS/noarch/*.rpm 2>/dev/null
  : > "$db/.complete"
  rm -rf "$top"
fi

# The private root the programs and the baseline run in.
root=$work/root
mkdir -p "$root/home" "$root/etc" "$root/opt/velta/quarn/etc" "$root/var/log/velta/quarn/log"
printf '%%_dbpath %s\n' "$db" > "$root/home/.rpmmacros"
echo "Velta Linux release 9 (bench)" > "$root/etc/redhat-release"
echo "FORMAT_VER=1.0" > "$root/opt/velta/quarn/etc/quarn.conf"
export HOME="$root/home" QUARN_TEST_ROOT="$root" LANG=C
count=$(rpm -qa | wc -l)
[ "$count" -eq "$packages" ] || { echo "database has $count packages, not $packages" >&2; exit 1; }

now() { date +%s%N; }
# "median min max" of the numbers on standard input.
spread() {
  sort -n | awk '{a[NR]=$1} END {
    m = NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2
    print m, a[1], a[NR] }'
}
load0=$(cut -d" " -f1-3 /proc/loadavg)
: > "$work/t.swgather"
: > "$work/t.baseline"
i=0
while [ "$i" -lt "$runs" ]; do
  t0=$(now); "$swgather" "$work/out.swgather"; t1=$(now)
  sh "$here/baseline.sh" "$root" "$work/out.baseline"; t2=$(now)
  echo $((t1 - t0)) >> "$work/t.swgather"
  echo $((t2 - t1)) >> "$work/t.baseline"
  i=$((i + 1))
done
load1=$(cut -d" " -f1-3 /proc/loadavg)
ts=$(spread < "$work/t.swgather")
tb=$(spread < "$work/t.baseline")
records=$(grep -c '^"LX-F1"' "$work/out.swgather")
[ "$records" -eq "$packages" ] || { echo "swgather wrote $records package records" >&2; exit 1; }

# swgather's own high-water mark of resident memory (VmHWM), read from /proc
# while it runs: the rpm it starts is not counted, as it would be by time(1).
"$swgather" "$work/out.mem" &
pid=$!
peak=0
while [ -r "/proc/$pid/status" ]; do
  v=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$v" ] && peak=$v
  sleep 0.005
done
wait "$pid"
awk -v n="$packages" -v r="$runs" -v s="$ts" -v b="$tb" -v m="$peak" -v l0="$load0" -v l1="$load1" 'BEGIN {
  split(s, S, " "); split(b, B, " ")
  printf "load average:        %s (before), %s (after)\n", l0, l1
  printf "packages:            %d, %d runs each, taking turns\n", n, r
  printf "                     median      min      max\n"
  printf "swgather:          %8.1f %8.1f %8.1f ms\n", S[1] / 1e6, S[2] / 1e6, S[3] / 1e6
  printf "baseline:          %8.1f %8.1f %8.1f ms (the same rpm/uname/cat commands from a shell script)\n", B[1] / 1e6, B[2] / 1e6, B[3] / 1e6
  printf "ratio of medians:    %.3f (goal <= 1.10)\n", S[1] / B[1]
  printf "swgather peak RSS:   %d KiB (VmHWM of the swgather process itself)\n", m
  split(l1, L, " ")
  if (L[1] > 2) print "load above 2: run again when the machine is quieter"
}'
