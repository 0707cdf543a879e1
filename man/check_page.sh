#!/bin/sh
# Checks one manual page as an operator meets it: it renders without a
# warning (groff with every warning on, and man -l) in every locale it may be
# read in, whatis can read its NAME line, its title names the command in
# section 8, and it has the sections an operator looks for.
# Usage: check_page.sh PAGE.8
#
# A page under a folder "ja" is a Japanese page: it is read in the Japanese
# locales (UTF-8 and EUC-JP) and has Japanese section names. Any other page
# is read in every locale, the C locale included: it must be plain ASCII,
# since man drops (and warns about) what the locale's character set lacks.
set -u
page=$1
file=$(basename "$page")
name=${file%.8}
lang=$(basename "$(dirname "$page")")
status=0
bad() { printf '%s: %s\n' "$file" "$*"; status=1; }

unset MANPAGER PAGER MANOPT LANGUAGE || true
export MANWIDTH=80

if [ "$lang" = ja ]; then
  locales="ja_JP.UTF-8 ja_JP.eucJP"
  sections="名前 書式 説明 オプション 終了ステータス ファイル 環境変数 例"
  title_locale=ja_JP.UTF-8
else
  locales="C.UTF-8 C"
  sections="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT@STATUS FILES ENVIRONMENT EXAMPLES"
  title_locale=C.UTF-8
  if LC_ALL=C grep -n '[^ -~	]' "$page" >/dev/null; then
    bad "not plain ASCII (line $(LC_ALL=C grep -n '[^ -~	]' "$page" | head -n 1 | cut -d: -f1))"
  fi
fi

for locale in $locales; do
  if ! locale -a 2>/dev/null | grep -qixF "$(printf '%s' "$locale" | sed 's/UTF-8/utf8/; s/eucJP/eucjp/')"; then
    bad "locale $locale is not available (scripts/deps.sh generates it)"
    continue
  fi
  export LC_ALL=$locale
  case $locale in
    *UTF-8) out=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1)
            [ -z "$out" ] || bad "groff warns in $locale: $out" ;;
  esac
  out=$(man --warnings=w -l "$page" 2>&1 >/dev/null)
  [ -z "$out" ] || bad "man -l warns in $locale: $out"
  rendered=$(man -l "$page" 2>/dev/null)
  [ -n "$rendered" ] || bad "man -l renders nothing in $locale"
done

export LC_ALL=$title_locale
lexgrog "$page" >/dev/null 2>&1 || bad "whatis cannot read the NAME section"
lexgrog "$page" 2>/dev/null | grep -qF "\"$name - " || bad "NAME does not name $name"

upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
sed -n '/^\.TH /{p;q;}' "$page" | grep -qE "^\.TH \"?$upper\"? 8 " || bad "title is not \"$upper 8\""

for section in $sections; do
  section=$(printf '%s' "$section" | tr '@' ' ')
  grep -qE "^\.SH \"?$section\"?\$" "$page" || bad "no section $section"
done
exit $status
