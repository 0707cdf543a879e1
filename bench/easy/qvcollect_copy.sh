#!/bin/sh
# qvcollect against "cp -a" on the same tree: 10,000 small files and a few
# large ones (1 GB in all by default), the progress line on (drawn into a
# file), each copy into a fresh directory, best of N runs, caches warm.
# Prints both times, their ratio (goal: at most 1.1) and qvcollect's peak
# memory for the whole tree and for the small files alone (goal: the same
# order, not growing with the file sizes).
# Usage: bench/easy/qvcollect_copy.sh [build dir] [MB in all] [runs]
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-easy}
mb=${2:-1024}
runs=${3:-3}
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
echo "tree: $(du -sh "$src" | cut -f1) in $(find "$src" -type f | wc -l) files"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
cat "$src"/large* > /dev/null

best() {  # best wall time of $runs runs of: $1 = label, rest = command (DEST replaced)
  label=$1
  shift
  b=""
  r=0
  while [ $r -lt "$runs" ]; do
    rm -rf "$work/dest"
    mkdir "$work/dest"
    sync
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/progress.txt"
    sync
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    r=$((r + 1))
  done
  echo "$b"
}

t_cp=$(best cp cp -a "$src" "$work/dest/")
t_qv=$(best qvcollect "$qvcollect" -i "$work/all.list" -d "$work/dest")
printf 'cp -a      %6.2f s\nqvcollect  %6.2f s\nratio      %6.3f (goal <= 1.1)\n' \
  "$t_cp" "$t_qv" "$(echo "scale=3; $t_qv / $t_cp" | bc)"

rss() {
  rm -rf "$work/dest"
  mkdir "$work/dest"
  /usr/bin/time -f %M "$qvcollect" -i "$1" -d "$work/dest" 2>&1 >/dev/null | tail -1
}
echo "peak memory: whole tree $(rss "$work/all.list") KiB, small files only $(rss "$work/small.list") KiB"
