#!/bin/sh
# Unpacking a 50 MB payload (qvlaunch -s on a launcher whose items are kept)
# against "tar xf" of the same items: prints both mean times and the ratio
# launcher / tar (goal: 1.1 or less). Needs hyperfine.
# Usage: bench/launcher/unpack.sh [build dir] [MB]
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-launcher}
mb=${2:-50}
if [ ! -x "$build/bin/qvlaunch" ] || [ ! -x "$build/bin/qvpayload" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target qvlaunch qvpayload >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/items" "$work/l" "$work/t"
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
echo "payload $(du -m "$work/bench.run" | cut -f1) MB, tar $(du -m "$work/items.tar" | cut -f1) MB"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
hyperfine -N --warmup 1 --runs 10 --export-json "$work/r.json" \
  --prepare "rm -rf $work/l $work/t" \
  "sh -c 'mkdir -p $work/l && cd $work/l && exec $work/bench.run -s'" \
  "sh -c 'mkdir -p $work/t && cd $work/t && exec tar xf $work/items.tar'" >/dev/null
python3 - "$work/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
l, t = r[0]["mean"], r[1]["mean"]
print("unpack %.3f s, tar xf %.3f s, ratio %.2f (goal <= 1.1)" % (l, t, l / t))
PY
