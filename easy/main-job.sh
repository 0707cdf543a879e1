#!/bin/sh
# The easy collection's main job, by hand, in a sandbox: prepare runs two
# small patterns (a definition script naming real files of this machine and a
# maintenance script gathering command output into a directory of its own),
# qvcollect copies what they listed, the result file is shown, and qvclean
# removes what the patterns left behind. Everything is written below
# build/easy-job; the real files are only read.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
build="$top/build/main"
root="$top/build/easy-job"
cmake -S . -B "$build" -DQUARN_RELOCATABLE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target qvcollect qvcount qvclean prepare quarn_easy_mo >/dev/null
rm -rf "$root"
work="$root/work"
mkdir -p "$work" "$root/tmp"
chmod 1777 "$root/tmp"
cp "$build/bin/qvcollect" "$build/bin/qvcount" "$build/bin/qvclean" "$build/bin/prepare" "$work/"
cp -R "$build/bin/locale" "$work/"
export QUARN_TEST_ROOT="$root"
cd "$work"

cat > 10_os_mainte_iil <<'PATTERN'
#!/bin/sh
# Definition script: names the files to gather.
if [ "$1" = "-m" ]; then . /etc/os-release 2>/dev/null; echo "${PRETTY_NAME:-Linux}"; exit 0; fi
echo "FILE=/etc/os-release,TYPE=SMALL"
echo "FILE=/etc/hostname"
echo "FILE=/etc/ld.so.conf.d/*"
PATTERN
cat > 20_cmd_mainte <<'PATTERN'
#!/bin/sh
# Maintenance script: gathers command output into its directory ($1) and
# counts down its steps.
if [ "$1" = "-m" ]; then echo "System commands"; exit 0; fi
echo 3; uname -a > "$1/uname.txt"
echo 2; df -P > "$1/df.txt"
echo 1; ps -e > "$1/ps.txt"
echo 0
PATTERN
chmod 755 10_os_mainte_iil 20_cmd_mainte

echo "== prepare 10_os_mainte_iil 20_cmd_mainte"
./prepare 10_os_mainte_iil 20_cmd_mainte
echo "-- collect.list"
cat collect.list
echo "-- delete.list"
cat delete.list

echo "== qvcollect -i collect.list -d out"
./qvcollect -i collect.list -d out
echo "-- out/result.txt"
cat out/result.txt

echo "== qvclean $work (the patterns' directories)"
./qvclean -v "$work"
echo "-- left in $work"
ls -A "$work"
