#!/bin/sh
# qvcollect against "cp -a" on the same tree: 10,000 small files and a few
# large ones (1 GB in all by default), the progress line on (drawn into a
# file), each copy into a fresh directory, caches warm. The two programs run
# alternately, at least 9 times each; printed: every run's time, then for each
# program the median with min and max, the ratio of the medians (goal: at most
# 1.0) and the load average before and after; then qvcollect's peak memory for
# the whole tree and for the small files alone (goal: the same order, not
# growing with the file sizes).
# Usage: bench/easy/qvcollect_copy.sh [build dir] [MB in all] [runs]
#   runs below 9 are raised to 9 (QV_BENCH_RUNS=N forces N, for iterating only:
#   such a figure is not a result).
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-easy}
mb=${2:-1024}
runs=${3:-9}
[ "$runs" -ge 9 ] || runs=9
runs=${QV_BENCH_RUNS:-$runs}
if [ ! -x "$build/bin/qvcollect" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target qvcollect >/dev/null
fi
qvcollect=$(cd "$build/bin" && pwd)/qvcollect
work=$(mktemp -d "${TMPDIR:-/tmp}/qvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src/small"

# 10,000 small files of 1 to 8 KiB in 100 directories.
i=0
while [ $i -lt 100 ]; do
  mkdir -p "$src/small/d$i"
  i=$((i + 1))
done
head -c 8192 /dev/urandom > "$work/seed"
awk -v dir="$src/small" 'BEGIN { for (i = 0; i < 10000; i++) print dir "/d" (i % 100) "/f" i, 1 + i % 8 }' |
  while read -r f k; do head -c "$((k * 1024))" "$work/seed" > "$f"; done
small_kb=$(du -sk "$src/small" | cut -f1)
# The rest in four large files.
big_mb=$(( (mb * 1024 - small_kb) / 1024 / 4 ))
[ "$big_mb" -gt 0 ] || big_mb=1
for n in 1 2 3 4; do
  head -c "$((big_mb * 1024 * 1024))" /dev/urandom > "$src/large$n"
done
printf '%s\n' "$src" > "$work/all.list"
printf '%s\n' "$src/small" > "$work/small.list"
echo "tree: $(du -sh "$src" | cut -f1) in $(find "$src" -type f | wc -l) files; $runs runs each, alternating"
load_before=$(cut -d" " -f1-3 /proc/loadavg)
cat "$src"/large* > /dev/null

# One timed run (wall seconds, written to stdout) of: rest = command.
timed() {
  rm -rf "$work/dest"
  mkdir "$work/dest"
  sync
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/progress.txt"
  sync
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

: > "$work/cp.times"
: > "$work/qv.times"
r=0
while [ $r -lt "$runs" ]; do
  t_cp=$(timed cp -a "$src" "$work/dest/")
  t_qv=$(timed "$qvcollect" -i "$work/all.list" -d "$work/dest")
  echo "$t_cp" >> "$work/cp.times"
  echo "$t_qv" >> "$work/qv.times"
  r=$((r + 1))
  printf 'run %2d: cp -a %6.2f s  qvcollect %6.2f s\n' "$r" "$t_cp" "$t_qv"
done
load_after=$(cut -d" " -f1-3 /proc/loadavg)

# median min max of a file of numbers
stats() {
  sort -n "$1" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}
set -- $(stats "$work/cp.times")
m_cp=$1
printf 'cp -a      median %6.3f s  (min %.3f, max %.3f)\n' "$1" "$2" "$3"
set -- $(stats "$work/qv.times")
m_qv=$1
printf 'qvcollect  median %6.3f s  (min %.3f, max %.3f)\n' "$1" "$2" "$3"
printf 'ratio of medians %.3f (goal <= 1.0); load average before %s, after %s\n' \
  "$(echo "scale=3; $m_qv / $m_cp" | bc)" "$load_before" "$load_after"
echo "progress written into the file: $(wc -l < "$work/progress.txt") line(s)"

rss() {
  rm -rf "$work/dest"
  mkdir "$work/dest"
  /usr/bin/time -f %M "$qvcollect" -i "$1" -d "$work/dest" 2>&1 >/dev/null | tail -1
}
echo "peak memory: whole tree $(rss "$work/all.list") KiB, small files only $(rss "$work/small.list") KiB"
