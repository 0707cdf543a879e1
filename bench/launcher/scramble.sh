#!/bin/sh
# Scrambling a file (default 1 GB) in place against "cp" of the same file:
# prints both mean times and the speed ratio cp_time / scramble_time (goal:
# 0.8 or more). Needs hyperfine.
# Usage: bench/launcher/scramble.sh [build dir] [MB]
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-launcher}
mb=${2:-1024}
if [ ! -x "$build/bin/launcher_crypt_bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target launcher_crypt_bench >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c "$((mb * 1024 * 1024))" /dev/urandom > "$work/data"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
hyperfine -N --warmup 1 --runs 5 --export-json "$work/r.json" \
  "$build/bin/launcher_crypt_bench $work/data" \
  "cp $work/data $work/copy" >/dev/null
python3 - "$work/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
s, c = r[0]["mean"], r[1]["mean"]
print("scramble %.3f s, cp %.3f s, speed ratio (cp/scramble) %.2f (goal >= 0.8)" % (s, c, c / s))
PY
