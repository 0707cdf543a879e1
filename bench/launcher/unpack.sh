#!/bin/sh
# Unpacking a 50 MB payload (10 large + 200 small items; qvlaunch -s on a
# launcher whose items are kept) against "tar xf" of the same items. The two
# alternate, each run into a fresh directory; prints every run, the median,
# min and max of each, the load average before and after, and the ratio of
# the medians launcher / tar (goal: 0.8 or less).
# Usage: bench/launcher/unpack.sh [build dir] [MB] [runs (at least 9)]
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-launcher}
mb=${2:-50}
runs=${3:-11}
[ "$runs" -ge 9 ] || runs=9
if [ ! -x "$build/bin/qvlaunch" ] || [ ! -x "$build/bin/qvpayload" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target qvlaunch qvpayload >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/qvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/items"
# Items of mixed sizes: a few large archives and many small scripts.
i=0
specs="3:QV_GUSER.env:/dev/null"
while [ "$i" -lt 10 ]; do
  head -c "$((mb * 1024 * 1024 / 20))" /dev/urandom > "$work/items/big$i.bin"
  specs="$specs 13:big$i.bin:$work/items/big$i.bin"
  i=$((i + 1))
done
i=0
while [ "$i" -lt 200 ]; do
  head -c "$((mb * 1024 * 1024 / 400))" /dev/urandom > "$work/items/small$i.txt"
  specs="$specs 13:small$i.txt:$work/items/small$i.txt"
  i=$((i + 1))
done
# shellcheck disable=SC2086
"$build/bin/qvpayload" pack "$work/bench.run" "$build/bin/qvlaunch" $specs
(cd "$work/items" && tar cf "$work/items.tar" .)
echo "payload $(du -m "$work/bench.run" | cut -f1) MB, tar $(du -m "$work/items.tar" | cut -f1) MB, $runs runs each"
python3 - "$work" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])
def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])
cmds = {
    "unpack": [os.path.join(work, "bench.run"), "-s"],
    "tar xf": ["tar", "xf", os.path.join(work, "items.tar")],
}
def once(name):
    d = os.path.join(work, "out")
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    t = time.perf_counter()
    subprocess.run(cmds[name], cwd=d, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t
print("load average before: " + load())
times = {n: [] for n in cmds}
once("unpack"); once("tar xf")  # warm the page cache
for i in range(runs):
    order = ["unpack", "tar xf"] if i % 2 == 0 else ["tar xf", "unpack"]
    for n in order:
        times[n].append(once(n))
print("load average after:  " + load())
for n, v in times.items():
    print("%-7s median %.3f s  min %.3f  max %.3f  runs %s" %
          (n, statistics.median(v), min(v), max(v), " ".join("%.3f" % x for x in v)))
u, t = statistics.median(times["unpack"]), statistics.median(times["tar xf"])
print("ratio of medians unpack / tar xf %.2f (goal <= 0.8)" % (u / t))
PY
