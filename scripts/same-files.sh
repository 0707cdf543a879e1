#!/bin/sh
# Runs the programs of two builds (x86_64 and i386, both configured with
# QUARN_TESTING or QUARN_RELOCATABLE) in two sandbox roots that are alike in
# everything (host name, uname line, release file, configuration file, one
# private package database) and checks that the files they write are
# byte-identical: the configuration file of quarncc, the records swgather
# prints, the route and error logs, the result file of qvcollect, and a
# payload packed by qvpayload (each build lists the other's alike), and the
# scrambled result archive a launcher appends to its decrypt (each build's
# decrypt restores the other's). The only bytes allowed to differ are
# the clock's and the sandbox's: the collection time of the own-package
# record, the time stamps, process ids and elapsed times of the log lines, the
# root folder in the logged paths, and the launcher's start time in the name
# of the scrambled archive, which are masked before the comparison.
# Usage: scripts/same-files.sh BUILD_A BUILD_B
# Nothing is written outside the two builds' folders and a temporary folder.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 BUILD_A BUILD_B" >&2; exit 2; }
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-same-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# One private package database for both runs (made with rpmbuild, recorded
# with rpm --justdb: nothing is unpacked).
db="$work/rpmdb"
mkdir -p "$work/rpmhome" "$work/rpmtop/SPECS" "$db"
cat > "$work/rpmhome/.rpmmacros" <<MACROS
%_dbpath $db
%_topdir $work/rpmtop
MACROS
cat > "$work/rpmtop/SPECS/same.spec" <<'SPEC'
Name: velta-release
Version: 9.2
Release: 3
Summary: release file
License: demo
Vendor: Velta Corp
Distribution: Velta Linux
BuildArch: noarch
%description
demo
%package -n quarn
Version: 3.4.1
Release: 1
Summary: support tools
%description -n quarn
demo
%package -n disktool
Version: 2.0
Release: 1
Summary: quoted "12" disk tool
%description -n disktool
demo
%install
mkdir -p %{buildroot}/etc
echo demo > %{buildroot}/etc/redhat-release
%files
/etc/redhat-release
%files -n quarn
%files -n disktool
SPEC
HOME="$work/rpmhome" rpm --initdb
HOME="$work/rpmhome" rpmbuild -bb --quiet "$work/rpmtop/SPECS/same.spec" >"$work/rpmbuild.log" 2>&1 ||
  { cat "$work/rpmbuild.log"; exit 1; }
HOME="$work/rpmhome" rpm -i --nodeps --quiet --justdb --noscripts --ignorearch \
  "$work"/rpmtop/RPMS/noarch/*.rpm 2>"$work/rpm.err" || { cat "$work/rpm.err"; exit 1; }

# Runs one build's programs in a fresh root; leaves the results in $work/out-NAME.
run() {
  name=$1 build=$2
  root="$work/root-$name"
  out="$work/out-$name"
  mkdir -p "$out"
  DESTDIR="$root" cmake --install "$build" --component quarn >/dev/null
  mkdir -p "$root/etc" "$root/tmp" "$root/home" "$root/fakebin" \
    "$root/var/log/velta/quarn/log" "$root/var/log/velta/quarn/export"
  chmod 1777 "$root/tmp"
  cp "$work/rpmhome/.rpmmacros" "$root/home/.rpmmacros"
  printf 'Velta Linux release 9.2 (Plow)\n' > "$root/etc/redhat-release"
  cat > "$root/fakebin/uname" <<'UNAME'
#!/bin/sh
case "$*" in
  -n) echo samehost ;;
  -a) echo "Linux samehost 6.1.0-velta #1 SMP PREEMPT_DYNAMIC Thu Jan  1 00:00:00 UTC 2026 x86_64 GNU/Linux" ;;
  *) exec /bin/uname "$@" ;;
esac
UNAME
  chmod 755 "$root/fakebin/uname"
  env -i PATH="$root/fakebin:/usr/sbin:/usr/bin:/sbin:/bin" HOME="$root/home" LANG=C \
    QUARN_TEST_ROOT="$root" TMPDIR="$root/tmp" \
    sh -c '
      set -e
      bin="$1/opt/velta/quarn/bin"
      "$bin/quarncc" "$1/var/log/velta/quarn/export"
      "$bin/swgather" > "$2/swgather.out"
      "$bin/quarncc" one two three four || echo "quarncc exit $?" > "$2/status"
    ' sh "$root" "$out"
  # The clock's bytes: the collection time, log time stamps, elapsed times.
  sed -E '1s/^("LX-HD","[^"]*","[^"]*","[^"]*",)"[0-9/: ]{19}"/\1"TIME"/' \
    "$root/var/log/velta/quarn/export/swconf_samehost.new" > "$out/swconf_samehost.new"
  sed -E '1s/^("LX-HD","[^"]*","[^"]*","[^"]*",)"[0-9/: ]{19}"/\1"TIME"/' \
    "$out/swgather.out" > "$out/swgather.masked" && mv "$out/swgather.masked" "$out/swgather.out"
  for log in route.log err.log; do
    [ -f "$root/var/log/velta/quarn/log/$log" ] || continue
    sed -E -e "s#$root#ROOT#g" -e 's#[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}#TIME#g' \
           -e "s#time='[0-9.]+'#time='T'#g" -e 's#(pid|PID)[=:] *[0-9]+#\1=N#g' \
      "$root/var/log/velta/quarn/log/$log" > "$out/$log"
  done
}

# The easy-collection tools, run from a folder of their own on one source tree
# (when the builds have them): the result file of qvcollect (its date column
# masked), and a payload packed by qvpayload from the same items, which each
# build's qvpayload must also list alike.
src="$work/src"
mkdir -p "$src/dir/sub"
printf 'alpha\n' > "$src/dir/a.txt"
printf 'beta beta\n' > "$src/dir/sub/b.txt"
: > "$src/dir/empty"
head -c 70000 /dev/zero | tr '\0' 'x' > "$src/dir/big"
touch -d '2020-01-02 03:04:05' "$src/dir/a.txt" "$src/dir/sub/b.txt" "$src/dir/empty" "$src/dir/big" "$src/dir/sub" "$src/dir"
printf '# sources\n%s/dir\n\n%s/missing*\n' "$src" "$src" > "$src/collect.list"
printf '#!/bin/sh\necho run\n' > "$src/run_pre"
easy() {
  name=$1 build=$2
  out="$work/out-$name"
  if [ -x "$build/bin/qvcollect" ]; then
    (cd "$work" && env -i PATH=/usr/bin:/bin LANG=C "$build/bin/qvcollect" -s -i "$src/collect.list" \
       -d "$work/collected-$name" -r result.txt) || echo "qvcollect exit $?" >> "$out/status"
    sed -E 's#[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}#TIME#g' \
      "$work/collected-$name/result.txt" > "$out/qvcollect-result.txt"
  fi
  if [ -x "$build/bin/qvpayload" ]; then
    printf 'image\n' > "$work/image"
    "$build/bin/qvpayload" pack "$out/payload.run" "$work/image" \
      4:./run_pre:"$src/run_pre" 3:a.txt:"$src/dir/a.txt" 1:big:"$src/dir/big" 13:empty:"$src/dir/empty"
  fi
}
# The scrambled result archive: each build packs a tiny launcher from its own
# bare qvlaunch and decrypt with a start module that leaves the same archive
# (random bytes, made once) as the result, and runs it silently with one password file. Its .wtp is the
# build's decrypt (which differs) followed by one payload record: the
# scrambled archive with its 33-byte trailer, the length (4 bytes), the name
# "result<stamp>decrypt.tar.gz" in a 1024-byte field, the type and the count
# (4 bytes each). That record is compared byte for byte; only the stamp in the
# name, the launcher's clock when it started, is masked.
# The archive is over 1 MiB and of an odd length (crossing the scrambler's
# read blocks and ending off a word), the password's key text of 15 bytes
# repeats every 120 bytes.
archive="$work/archive.tar.gz"
head -c 1200007 /dev/urandom > "$archive"
archsize=$(wc -c < "$archive")
recsize=$((archsize + 33 + 4 + 1024 + 4 + 4))
stampat=$((archsize + 33 + 4 + 6))
printf 'Scramble7Same\n' > "$work/password"
cat > "$work/run_pre" <<'RUNPRE'
#!/bin/sh
stamp=$(basename "$(pwd)" | sed 's/^qvcollect//')
cp "$QV_SAME_ARCHIVE" "result${stamp}.tar.gz"
RUNPRE
: > "$work/guser"
problems="$work/problems"
: > "$problems"
scramble() {
  name=$1 build=$2
  out="$work/out-$name"
  launch="$work/launch-$name"
  for t in qvlaunch decrypt qvpayload; do [ -x "$build/bin/$t" ] || return 0; done
  mkdir -p "$launch/res"
  "$build/bin/qvpayload" pack "$launch/same.run" "$build/bin/qvlaunch" 4:./run_pre:"$work/run_pre" \
    3:decrypt:"$build/bin/decrypt" 3:QV_GUSER.env:"$work/guser"
  chmod 700 "$launch/same.run"
  if ! (cd "$launch" && env -i PATH=/usr/bin:/bin LANG=C TMPDIR="$work" QV_SAME_ARCHIVE="$archive" \
          "$launch/same.run" -s -p "$work/password" "$launch/res") >"$launch/stdout" 2>"$launch/stderr"; then
    echo "$name: the launcher failed: $(cat "$launch/stderr")" >> "$problems"
    return 0
  fi
  set -- "$launch"/res/qvcollect*/result*.wtp
  if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "$name: not one result*.wtp in $launch/res: $*" >> "$problems"
    return 0
  fi
  wtp=$1
  stamp=$(basename "$wtp" .wtp)
  stamp=${stamp#result}
  tail -c "$recsize" "$wtp" > "$work/record-$name"
  echo "$stamp" > "$work/stamp-$name"
  cat "$build/bin/decrypt" "$work/record-$name" | cmp -s - "$wtp" ||
    echo "$name: $wtp is not its decrypt followed by one record of $recsize bytes" >> "$problems"
  got=$(dd if="$work/record-$name" bs=1 skip="$stampat" count=14 2>/dev/null)
  [ "$got" = "$stamp" ] && [ ${#stamp} -eq 14 ] ||
    echo "$name: the record's name holds the stamp '$got', the file name '$stamp'" >> "$problems"
  cp "$work/record-$name" "$out/scrambled-record"
  printf 'YYYYMMDDhhmmss' | dd of="$out/scrambled-record" bs=1 seek="$stampat" conv=notrunc 2>/dev/null
}
# Each build's decrypt restores its own record and the other build's.
unscramble() {
  dec=$1 rec=$2 build=$3
  cross="$work/cross-$dec-$rec"
  mkdir -p "$cross"
  cat "$build/bin/decrypt" "$work/record-$rec" > "$cross/result.wtp"
  chmod 700 "$cross/result.wtp"
  restored="$cross/result$(cat "$work/stamp-$rec")decrypt.tar.gz"
  if ! env -i PATH=/usr/bin:/bin LANG=C "$cross/result.wtp" -p "$work/password" >"$cross/stdout" 2>"$cross/stderr"; then
    echo "$dec's decrypt refused $rec's record: $(cat "$cross/stderr")" >> "$problems"
  elif [ ! -f "$restored" ]; then
    echo "$dec's decrypt did not restore $rec's record as $restored: $(cat "$cross/stdout")" >> "$problems"
  elif cmp -s "$restored" "$archive"; then
    printf 'restored: the archive, from %s'"'"'s record by %s'"'"'s decrypt\n' "$rec" "$dec"
  else
    echo "$dec's decrypt restored $rec's record wrongly" >> "$problems"
  fi
}
run a "$a"
run b "$b"
easy a "$a"
easy b "$b"
scramble a "$a"
scramble b "$b"
for d in a b; do
  [ -f "$work/record-$d" ] || continue
  [ "$d" = a ] && dbuild=$a || dbuild=$b
  for r in a b; do
    [ -f "$work/record-$r" ] && unscramble "$d" "$r" "$dbuild"
  done
done
if [ -x "$a/bin/qvpayload" ] && [ -x "$b/bin/qvpayload" ]; then
  "$a/bin/qvpayload" list "$work/out-b/payload.run" > "$work/out-a/payload-list"
  "$b/bin/qvpayload" list "$work/out-a/payload.run" > "$work/out-b/payload-list"
fi
status=0
for f in $(cd "$work/out-a" && ls); do
  if cmp -s "$work/out-a/$f" "$work/out-b/$f"; then
    printf 'same: %s (%s bytes)\n' "$f" "$(wc -c < "$work/out-a/$f")"
  else
    printf 'DIFFERENT: %s\n' "$f"
    case $f in
      scrambled-record)
        printf '%s bytes differ; the first (offset from 1, octal bytes):\n' \
          "$(cmp -l "$work/out-a/$f" "$work/out-b/$f" 2>/dev/null | wc -l)"
        cmp -l "$work/out-a/$f" "$work/out-b/$f" 2>/dev/null | head -5 ;;
      *) diff "$work/out-a/$f" "$work/out-b/$f" | head -20 ;;
    esac
    status=1
  fi
done
[ "$(ls "$work/out-a")" = "$(ls "$work/out-b")" ] || { echo "DIFFERENT: the sets of files written"; status=1; }
[ -s "$problems" ] && { cat "$problems"; status=1; }
exit $status
