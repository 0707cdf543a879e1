#!/bin/sh
# The suite's main job, end to end, in a sandbox install:
#   build, install the suite and the stand-in agent under build/main-root,
#   give that root a small package database and a release file,
#   collect the software configuration (swgather to standard output, then
#   quarncc into the export directory), send it with quarncs through the
#   stand-in agent, and show what the support centre received.
#   Then, as the agent: ask the plug-in for the configuration, and after a
#   package was installed order a send, which reaches the centre in the background.
#   Last, the easy collection, plain and masked (QV_MASK=1: the map stays here).
# Nothing is written outside the build folder.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
build="$top/build/main"
root="$top/build/main-root"
jobs=$(nproc)

cmake -S . -B "$build" -DQUARN_RELOCATABLE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
rm -rf "$root"
DESTDIR="$root" cmake --install "$build" >/dev/null

# A package database of the sandbox's own: the suite's package and two others,
# made with rpmbuild and recorded with rpm --justdb (nothing is unpacked).
home="$root/home"
mkdir -p "$home" "$root/etc" "$root/tmp" "$root/work/SPECS"
chmod 1777 "$root/tmp"
cat > "$home/.rpmmacros" <<MACROS
%_dbpath $root/var/lib/rpm
%_topdir $root/work
MACROS
echo "Velta Server Linux release 9.2 (Demo)" > "$root/etc/redhat-release"
cat > "$root/work/SPECS/demo.spec" <<'SPEC'
Name: velta-release
Version: 9.2
Release: 1
Summary: demo release package
License: demo
Vendor: Velta Demo Vendor
Distribution: Velta Server Linux
BuildArch: noarch
%description
demo
%package -n quarn
Version: 3.4.1
Release: 1
Summary: support tools
%description -n quarn
demo
%package -n bash-demo
Version: 5.2.15
Release: 3
Summary: shell
%description -n bash-demo
demo
%install
mkdir -p %{buildroot}/etc
echo demo > %{buildroot}/etc/redhat-release
%files
/etc/redhat-release
%files -n quarn
%files -n bash-demo
SPEC
export HOME="$home"
mkdir -p "$root/var/lib/rpm"
rpm --initdb
rpmbuild -bb --quiet "$root/work/SPECS/demo.spec" >/dev/null 2>&1
rpm -i --nodeps --justdb --noscripts --ignorearch "$root"/work/RPMS/noarch/*.rpm 2>/dev/null

export QUARN_TEST_ROOT="$root"
export LD_LIBRARY_PATH="$root/opt/KDRWkva/lib:$root/opt/velta/quarn/lib"
bin="$root/opt/velta/quarn/bin"
export_dir="$root/var/log/velta/quarn/export"
spool="$root/opt/KDRWkva/spool"

printf '\n== swgather (standard output)\n'
"$bin/swgather"

printf "\n== quarncc %s\n" "$export_dir"
"$bin/quarncc" "$export_dir" || echo "quarncc exit status $?"
ls -l "$export_dir"
for f in "$export_dir"/swconf_*.new; do
  printf -- '--- %s\n' "$f"
  cat "$f"
done

if [ -x "$bin/quarncs" ]; then
  printf '\n== quarncs (first run: sends)\n'
  "$bin/quarncs" "$export_dir" && echo "exit status 0" || echo "exit status $?"
  printf '\n== quarncc + quarncs again (unchanged: nothing sent)\n'
  "$bin/quarncc" "$export_dir"
  "$bin/quarncs" "$export_dir" && echo "exit status 0" || echo "exit status $?"
  printf '\n== stand-in agent journal (%s)\n' "$spool/journal.log"
  cat "$spool/journal.log" 2>/dev/null || echo "(no exchange)"
  printf '\n== what the support centre received (%s)\n' "$spool/inbox"
  for f in "$spool"/inbox/*; do
    [ -f "$f" ] || continue
    printf -- '--- %s\n' "$(basename "$f")"
    cat "$f"
  done
fi

# The agent's side: it loads libquarnplug (kva_agentdriver does what the agent
# does), asks for the configuration, and after a package was installed orders
# a send; the plug-in starts the sending script in the background.
driver="$root/opt/KDRWkva/bin/kva_agentdriver"
if [ -x "$driver" ] && [ -f "$root/opt/velta/quarn/lib/libquarnplug.so" ]; then
  printf '\n== the agent asks for the configuration (RMG_GetSInfo)\n'
  "$driver" getsinfo

  cat > "$root/work/SPECS/extra.spec" <<'SPEC'
Name: tzdata-demo
Version: 2026a
Release: 1
Summary: time zones
License: demo
Vendor: Velta Demo Vendor
BuildArch: noarch
%description
demo
%files
SPEC
  rpmbuild -bb --quiet "$root/work/SPECS/extra.spec" >/dev/null 2>&1
  rpm -i --nodeps --justdb --noscripts --ignorearch "$root"/work/RPMS/noarch/tzdata-demo-*.rpm 2>/dev/null
  printf '\n== tzdata-demo installed; the agent orders a send (RMG_SendSOrder 20)\n'
  journal_lines=$(wc -l < "$spool/journal.log" 2>/dev/null || echo 0)
  delivered=$(ls "$spool/inbox" 2>/dev/null | wc -l)
  "$driver" sendsorder 20
  # The script runs detached: wait (a minute at most) for its delivery, then
  # for it to release its lock.
  i=0
  while [ "$(ls "$spool/inbox" 2>/dev/null | wc -l)" -eq "$delivered" ] && [ $i -lt 600 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  flock -w 60 "$bin/scsend_lib.sh" true || echo "(the sending script is still running)"
  printf '\n== stand-in agent journal since the order\n'
  tail -n +"$((journal_lines + 1))" "$spool/journal.log"
  printf '\n== what the support centre received for the order\n'
  for f in "$spool"/inbox/*; do
    [ -f "$f" ] || continue
    delivered=$((delivered - 1))
    [ "$delivered" -lt 0 ] || continue
    printf -- '--- %s\n' "$(basename "$f")"
    cat "$f"
  done
fi

if [ -x "$bin/quarnics" ]; then
  # Investigation information: an incident with two files, then an event
  # record for the same files. quarnics logs to msg_action.log; after the
  # incident it refreshes the configuration through quarncc and quarncs.
  mkdir -p "$root/var/opt/VADOzuvazor/log"
  work=$(mktemp -d "$root/tmp/quarnics-demo.XXXXXX")
  printf '# collected by the main job\nDec 12 10:00:00 node kernel: disk "sda" reports errors\n' \
    > "$work/node.syslog.txt"
  uname -a > "$work/uname.txt"
  printf '%s\n%s\n' "$work/uname.txt" "$work/node.syslog.txt" > "$work/rep_send.list"
  cat > "$work/sendfile.info" <<INFO
EventID=0000
Time=$(date '+%Y/%m/%d %H:%M:%S %z')
Label=VELTA Sendlog
OSType=Linux
OSName=velta-release
OSVersion=9.2-1
PkgName=WTP
MsgType=E
MsgID=
SendType=err
HostName=$(uname -n)
PartitionName=$(uname -n)
INFO
  journal_before=$(cat "$spool/journal.log" 2>/dev/null | wc -l)
  inbox_before=$(ls "$spool/inbox" 2>/dev/null | wc -l)
  printf '\n== quarnics: incident 2026-0001 with two files\n'
  "$bin/quarnics" "$work/rep_send.list" -i 2026-0001 && echo "exit status 0" || echo "exit status $?"
  printf '\n== quarnics: event record for the same files\n'
  "$bin/quarnics" "$work/rep_send.list" -r "$work/sendfile.info" && echo "exit status 0" || echo "exit status $?"
  printf '\n== stand-in agent journal, quarnics and its refresh\n'
  tail -n +$((journal_before + 1)) "$spool/journal.log" 2>/dev/null || echo "(no exchange)"
  printf '\n== what the support centre received from quarnics\n'
  ls "$spool/inbox" 2>/dev/null | tail -n +$((inbox_before + 1)) | while IFS= read -r f; do
    printf -- '--- %s\n' "$f"
    cat "$spool/inbox/$f"
  done
  printf '\n== quarnics log\n'
  cat "$root/var/opt/VADOzuvazor/log/msg_action.log" 2>/dev/null || echo "(none)"
  rm -rf "$work"
fi

printf '\n== route log\n'
cat "$root/var/log/velta/quarn/log/route.log"
if [ -s "$root/var/log/velta/quarn/log/err.log" ]; then
  printf '\n== error log\n'
  cat "$root/var/log/velta/quarn/log/err.log"
fi

if [ -x "$bin/rep_send" ] && [ -x "$bin/quarnics" ]; then
  # The operator's way: rep_send, unpacked in a working directory as the
  # easy-collection launcher leaves it, finds the one result archive beside
  # itself and hands it to quarnics under an incident number.
  launch=$(mktemp -d "$root/tmp/launch.XXXXXX")
  cp "$bin/rep_send" "$launch/"
  mkdir "$launch/collected"
  uname -a > "$launch/collected/uname.txt"
  printf 'demo collection\n' > "$launch/collected/notes.txt"
  tar czf "$launch/result$(date +%Y%m%d%H%M%S).tar.gz" -C "$launch" collected
  journal_before=$(cat "$spool/journal.log" 2>/dev/null | wc -l)
  inbox_before=$(ls "$spool/inbox" 2>/dev/null | wc -l)
  printf '\n== rep_send: the result archive beside it, incident 2026-0002\n'
  (cd "$launch" && ./rep_send -I 2026-0002) && echo "exit status 0" || echo "exit status $?"
  printf '\n== rep_send log (%s)\n' "qv.log beside it"
  cat "$launch/qv.log"
  printf '\n== stand-in agent journal, rep_send through quarnics\n'
  tail -n +$((journal_before + 1)) "$spool/journal.log" 2>/dev/null || echo "(no exchange)"
  printf '\n== what the support centre received from rep_send\n'
  ls "$spool/inbox" 2>/dev/null | tail -n +$((inbox_before + 1)) | while IFS= read -r f; do
    case "$f" in
      *.tar.gz) printf -- '--- %s (archive)\n' "$f"; tar tzf "$spool/inbox/$f" ;;
      *) printf -- '--- %s\n' "$f"; cat "$spool/inbox/$f" ;;
    esac
  done
  rm -rf "$launch"
fi

# The easy collection: the finished launcher, renamed with an incident number
# as support staff hand it out, run silently; rep_send sends the result
# archive through quarnics and the stand-in agent. Skipped when this build
# has no qvlaunch.run (the easy-collection tools are not in the tree).
if [ -x "$bin/qvlaunch.run" ]; then
  easy="$root/work/easy"
  mkdir -p "$easy"
  cp "$bin/qvlaunch.run" "$easy/qvlaunch_INC123.run"
  inbox_before=$(ls "$spool/inbox" 2>/dev/null | wc -l)
  printf '\n== easy collection: qvlaunch_INC123.run -s (in %s)\n' "$easy"
  (cd "$easy" && TMPDIR="$root/tmp" ./qvlaunch_INC123.run -s) && echo "exit status 0" || echo "exit status $?"
  for wd in "$easy"/qvcollect*; do
    [ -d "$wd" ] || continue
    printf -- '--- %s\n' "$wd"
    ls -l "$wd"
  done
  printf '\n== what the support centre received from the launcher (%s)\n' "$spool/inbox"
  ls "$spool/inbox" 2>/dev/null | tail -n +"$((inbox_before + 1))" | while read -r name; do
    printf -- '--- %s\n' "$name"
    case $name in
      *.tar.gz) tar tzvf "$spool/inbox/$name" ;;
      *) cat "$spool/inbox/$name" ;;
    esac
  done
  printf '\n== agent journal lines of the incident\n'
  grep -n 'INC123' "$spool/journal.log" 2>/dev/null || echo "(none)"
fi

# The easy collection masked: the same launcher with QV_MASK=1. qvmask masks
# the collected tree before it is archived; the centre receives the masked
# archive, and the map of originals stays on the server, private to root.
if [ -x "$bin/qvlaunch.run" ] && [ -x "$bin/qvmask" ]; then
  masked="$root/work/easy-masked"
  mkdir -p "$masked"
  cp "$bin/qvlaunch.run" "$masked/qvlaunch_INC124.run"
  inbox_before=$(ls "$spool/inbox" 2>/dev/null | wc -l)
  printf '\n== masked easy collection: QV_MASK=1 qvlaunch_INC124.run -s (in %s)\n' "$masked"
  (cd "$masked" && QV_MASK=1 TMPDIR="$root/tmp" ./qvlaunch_INC124.run -s) && echo "exit status 0" || echo "exit status $?"
  host=$(uname -n)
  printf '\n== what the support centre received, masked (host name %s)\n' "$host"
  ls "$spool/inbox" 2>/dev/null | tail -n +"$((inbox_before + 1))" | while read -r name; do
    case $name in
      *.tar.gz)
        printf -- '--- %s\n' "$name"
        tar xzOf "$spool/inbox/$name" --wildcards '*/etc/hosts' 2>/dev/null | sed 's/^/    hosts: /'
        printf '    lines naming %s as a word: %s\n' "$host" \
          "$(tar xzOf "$spool/inbox/$name" 2>/dev/null | grep -acw -F "$host" || true)" ;;
    esac
  done
  map="$root/var/log/velta/quarn/mask/map"
  printf '\n== the map stays on the server (%s)\n' "$map"
  ls -ld "$(dirname "$map")" "$map" 2>/dev/null || echo "(no map)"
  printf '%s values, by kind:\n' "$(wc -l < "$map" 2>/dev/null || echo 0)"
  cut -f1 "$map" 2>/dev/null | sort | uniq -c
  printf '\n== agent journal lines of the incident\n'
  grep -n 'INC124' "$spool/journal.log" 2>/dev/null || echo "(none)"
fi
