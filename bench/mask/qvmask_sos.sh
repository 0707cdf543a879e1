#!/bin/sh
# qvmask against "sos clean" (Debian's sosreport, installed here when it is
# missing) on the same generated tree of logs, command outputs and
# configuration files (bench/mask/gen_tree.py, MB megabytes, with the
# "sos_logs" folder and "hostname" file sos clean needs). Each run masks a
# fresh copy of the tree with a fresh map; the two programs alternate. Prints
# the median, min and max wall time of each and its peak memory, the load
# average before and after, and how many original values each left behind.
# Goal: qvmask at least 20x faster than sos clean; our own goal: 40x, with
# peak memory flat in the tree size (under 8 MB).
# Usage: bench/mask/qvmask_sos.sh [build dir] [MB] [runs (>= 9)]
set -eu
cd "$(dirname "$0")/../.."
top=$(pwd)
build=${1:-build/bench-mask}
mb=${2:-50}
runs=${3:-9}
[ "$runs" -ge 9 ] || { echo "at least 9 runs" >&2; exit 2; }
if [ ! -x "$build/bin/qvmask" ]; then
  # Relocatable: the server's password database, hosts file and map come
  # from a bench root of their own, never from this machine.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARN_RELOCATABLE=ON >/dev/null
  cmake --build "$build" -j2 --target qvmask >/dev/null
fi
qvmask=$(cd "$build/bin" && pwd)/qvmask
if ! command -v sos >/dev/null 2>&1; then
  apt-get install -y -qq --no-install-recommends sosreport >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qvmaskbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/etc" "$root/tmp" "$root/fakebin" "$root/var/log/velta/quarn"
printf 'root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\nbob:x:1001:1001::/home/bob:/bin/sh\n' \
  > "$root/etc/passwd"
printf '127.0.0.1 localhost\n192.168.10.5 web01.corp.example.com web01\n' > "$root/etc/hosts"
printf '#!/bin/sh\n[ "$1" = -n ] && { echo web01.corp.example.com; exit 0; }\nexec /bin/uname "$@"\n' \
  > "$root/fakebin/uname"
chmod 755 "$root/fakebin/uname"
chmod 1777 "$root/tmp"

python3 "$top/bench/mask/gen_tree.py" "$work/tree" "$mb"
echo "tree: $(du -sh "$work/tree" | cut -f1) in $(find "$work/tree" -type f | wc -l) files"
echo "load average before: $(cut -d" " -f1-3 /proc/loadavg)"

: > "$work/sos.times"
: > "$work/qv.times"
: > "$work/sos.mem"
: > "$work/qv.mem"
now() { date +%s.%N; }
r=0
while [ "$r" -lt "$runs" ]; do
  # sos clean takes the name of its target apart by splitting paths at it:
  # a name found nowhere else in the path.
  rm -rf "$work/sosreport-web01-bench" "$work/sout" "$work/q" "$root/var/log/velta/quarn/mask"
  cp -a "$work/tree" "$work/sosreport-web01-bench"
  cp -a "$work/tree" "$work/q"
  mkdir "$work/sout"
  printf '{}' > "$work/sosmap"
  sync
  t0=$(now)
  /usr/bin/time -f %M -o "$work/m" sos clean "$work/sosreport-web01-bench" --batch --domains corp.example.com \
    --map "$work/sosmap" --no-update --tmp-dir "$work/sout" -z gzip >/dev/null 2>&1 || true
  t1=$(now)
  echo "$t1 - $t0" | bc >> "$work/sos.times"
  tail -1 "$work/m" >> "$work/sos.mem"
  t0=$(now)
  PATH="$root/fakebin:$PATH" QUARN_TEST_ROOT="$root" \
    /usr/bin/time -f %M -o "$work/m" "$qvmask" -s -d corp.example.com "$work/q"
  t1=$(now)
  echo "$t1 - $t0" | bc >> "$work/qv.times"
  tail -1 "$work/m" >> "$work/qv.mem"
  r=$((r + 1))
done
echo "load average after:  $(cut -d" " -f1-3 /proc/loadavg)"

stats() {  # median min max of a file of numbers
  sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%s %s %s", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
}
set -- $(stats "$work/sos.times")
sos_med=$1
printf 'sos clean  median %7.3f s  min %7.3f  max %7.3f  peak %s KiB (median)\n' "$1" "$2" "$3" "$(stats "$work/sos.mem" | cut -d' ' -f1)"
set -- $(stats "$work/qv.times")
qv_med=$1
printf 'qvmask     median %7.3f s  min %7.3f  max %7.3f  peak %s KiB (median)\n' "$1" "$2" "$3" "$(stats "$work/qv.mem" | cut -d' ' -f1)"
printf 'speed-up   %.1fx (goal >= 20x; own goal >= 40x), runs %s\n' "$(echo "scale=3; $sos_med / $qv_med" | bc)" "$runs"

# What each left behind of the original values (sos clean's result is the
# folder it moved into its temporary directory; its map lies beside it).
mkdir -p "$work/sx"
for a in "$work"/sout/*; do
  case $a in *private_map|*obfuscation.log) ;; *) mv "$a" "$work/sx/" ;; esac
done
left() { grep -rFo -f "$work/values.txt" "$1" 2>/dev/null | sed 's/^[^:]*://' | sort | uniq -c | sort -rn; }
echo "left by sos clean:"
left "$work/sx" | head -20
echo "left by qvmask:"
left "$work/q" | head -20
echo "(end)"
