#!/bin/sh
# Checks one manual page as an operator meets it: it renders without a
# warning (groff with every warning on, and man -l), whatis can read its NAME
# line, its title names the command in section 8, and it has the sections an
# operator looks for.
# Usage: check_page.sh PAGE.8
set -u
page=$1
file=$(basename "$page")
name=${file%.8}
status=0
bad() { printf '%s: %s\n' "$file" "$*"; status=1; }

# The pages are UTF-8 (quarnsend's messages are Japanese): render as on a
# UTF-8 terminal.
export LC_ALL=C.UTF-8 MANWIDTH=80
unset MANPAGER PAGER MANOPT || true

out=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$out" ] || bad "groff warns: $out"
out=$(man --warnings=w -l "$page" 2>&1 >/dev/null)
[ -z "$out" ] || bad "man -l warns: $out"
rendered=$(man -l "$page" 2>/dev/null)
[ -n "$rendered" ] || bad "man -l renders nothing"

lexgrog "$page" >/dev/null 2>&1 || bad "whatis cannot read the NAME section"
lexgrog "$page" 2>/dev/null | grep -qF "\"$name - " || bad "NAME does not name $name"

upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
sed -n '/^\.TH /{p;q;}' "$page" | grep -qE "^\.TH \"?$upper\"? 8 " || bad "title is not \"$upper 8\""

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
  grep -qE "^\.SH \"?$section\"?\$" "$page" || bad "no section $section"
done
exit $status
