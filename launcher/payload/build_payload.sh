#!/bin/sh
# Builds the finished launcher: the bare qvlaunch followed by this version's
# payload of 17 items (18 with qvmask), packed with qvpayload.
#   build_payload.sh OUTPUT BINDIR SRCDIR STAGEDIR QVCONF MODIR
# BINDIR holds qvlaunch, qvpayload, qvcollect, qvcount, qvclean, prepare and
# rep_send; SRCDIR the scripts and texts; QVCONF the configured qv.conf; MODIR
# the compiled Japanese catalogues of the tools, if any (<domain>.mo).
set -eu
out=$1 bin=$2 src=$3 stage=$4 qvconf=$5 modir=$6

rm -rf "$stage"
mkdir -p "$stage/run" "$stage/items"
for tool in qvcollect qvcount qvclean prepare; do
  cp "$bin/$tool" "$stage/run/$tool"
done
for script in run_pre_collect run_collect run_post_collect; do
  cp "$src/$script" "$stage/run/$script"
done
chmod 700 "$stage"/run/*
: > "$stage/run/collect.list"
: > "$stage/run/delete.list"
for loc in ja ja_JP.PCK ja_JP.UTF8; do
  mkdir -p "$stage/run/locale/$loc/LC_MESSAGES"
  for domain in qvcollect qvcount qvclean prepare qvmask; do
    if [ -f "$modir/$domain.mo" ]; then
      cp "$modir/$domain.mo" "$stage/run/locale/$loc/LC_MESSAGES/$domain.mo"
    fi
  done
done
(cd "$stage/run" && tar cf - --owner=0 --group=0 --numeric-owner \
  qvcollect qvcount qvclean prepare run_pre_collect run_collect run_post_collect \
  collect.list delete.list locale) | gzip -n -9 > "$stage/items/run.tar.gz"

gzip -n -9 -c "$bin/rep_send" > "$stage/items/rep_send.gz"
# The masking tool, when this build has it (QV_MASK=1 or QV_MASK.env).
mask_item=
if [ -x "$bin/qvmask" ]; then
  gzip -n -9 -c "$bin/qvmask" > "$stage/items/qvmask.gz"
  mask_item="3:qvmask.gz:$stage/items/qvmask.gz"
fi
cp "$qvconf" "$stage/items/qv.conf"
for f in run_pre qv.common WTPany_mainte_iil outline_c.txt outline_utf8.txt QVversion_c.txt QVversion_utf8.txt; do
  cp "$src/$f" "$stage/items/$f"
done
for kind in outline QVversion; do
  iconv -f UTF-8 -t EUC-JP "$src/${kind}_utf8.txt" > "$stage/items/${kind}_euc.txt"
  iconv -f UTF-8 -t SHIFT_JIS "$src/${kind}_utf8.txt" > "$stage/items/${kind}_sjis.txt"
done
: > "$stage/items/QV_GUSER.env"
: > "$stage/items/QV_ARCH_X86.env"
: > "$stage/items/ver-LX_1.6.1"

i=$stage/items
"$bin/qvpayload" pack "$out" "$bin/qvlaunch" \
  "4:./run_pre:$i/run_pre" \
  "3:run.tar.gz:$i/run.tar.gz" \
  "3:qv.conf:$i/qv.conf" \
  "3:qv.common:$i/qv.common" \
  "3:rep_send.gz:$i/rep_send.gz" \
  "3:WTPany_mainte_iil:$i/WTPany_mainte_iil" \
  "1:outline_c.txt:$i/outline_c.txt" \
  "1:outline_euc.txt:$i/outline_euc.txt" \
  "1:outline_sjis.txt:$i/outline_sjis.txt" \
  "1:outline_utf8.txt:$i/outline_utf8.txt" \
  "3:QVversion_c.txt:$i/QVversion_c.txt" \
  "3:QVversion_euc.txt:$i/QVversion_euc.txt" \
  "3:QVversion_sjis.txt:$i/QVversion_sjis.txt" \
  "3:QVversion_utf8.txt:$i/QVversion_utf8.txt" \
  "3:QV_GUSER.env:$i/QV_GUSER.env" \
  "3:QV_ARCH_X86.env:$i/QV_ARCH_X86.env" \
  "3:ver-LX_1.6.1:$i/ver-LX_1.6.1" \
  ${mask_item:+"$mask_item"}
