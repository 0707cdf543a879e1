#!/bin/sh
# Every program the package installs in /opt/velta/quarn/bin has a manual
# page installed with it, whose NAME line names the program.
# Usage: check_coverage.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2
dest=$(mktemp -d "${TMPDIR:-/tmp}/quarn-man-XXXXXX") || exit 1
trap 'rm -rf "$dest"' EXIT INT TERM
DESTDIR="$dest" "$cmake" --install "$build" --component quarn >"$dest.log" 2>&1 || {
  cat "$dest.log"; rm -f "$dest.log"; echo "install of the quarn component failed (is the tree built?)"; exit 1; }
rm -f "$dest.log"
bin="$dest/opt/velta/quarn/bin"
man8="$dest/opt/velta/quarn/man/man8"
[ -d "$bin" ] || { echo "nothing installed in /opt/velta/quarn/bin"; exit 1; }
names=$(lexgrog "$man8"/*.8 2>/dev/null | sed -n 's/^[^:]*: "\([^ ]*\) - .*/\1/p')
status=0
checked=
for prog in "$bin"/*; do
  [ -f "$prog" ] || continue
  p=$(basename "$prog")
  checked="$checked $p"
  if ! printf '%s\n' "$names" | grep -qxF "$p"; then
    echo "no manual page names $p"
    status=1
  fi
done
# The Japanese page is the one man finds for a Japanese reader, the English
# one for everyone else.
ja="$dest/opt/velta/quarn/man/ja/man8/quarnsend.8"
en="$man8/quarnsend.8"
for case in "ja_JP.UTF-8||$ja" "C|-L ja|$ja" "C||$en" "C.UTF-8||$en"; do
  locale=${case%%|*}
  rest=${case#*|}
  opt=${rest%%|*}
  want=${rest#*|}
  got=$(LC_ALL=$locale LANGUAGE= PATH="$bin:$PATH" MANPATH= man $opt -w quarnsend 2>&1)
  if [ "$got" != "$want" ]; then
    echo "man $opt quarnsend in $locale finds \"$got\", not \"$want\""
    status=1
  fi
done
[ $status -eq 0 ] && echo "every program in /opt/velta/quarn/bin has a page:$checked"
exit $status
