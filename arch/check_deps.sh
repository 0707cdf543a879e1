#!/bin/bash
# Fails when a folder includes a header from, or links a target of, a folder
# that arch/may_use.txt does not let it use.
#   arch/check_deps.sh SOURCE_DIR
# Prints one line per violation: "FILE: includes X (folder F)" or
# "FILE: TARGET links L (folder F)". Exit status 1 when there is any.
set -u
src=${1:-.}
cd "$src" || exit 2
table=arch/may_use.txt

units=()
declare -A allowed target_unit
while IFS= read -r line; do
  line=${line%%#*}
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  if [[ $line =~ ^target[[:space:]]+([^:[:space:]]+):[[:space:]]*([^[:space:]]+) ]]; then
    target_unit[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    continue
  fi
  unit=${line%%:*}
  units+=("$unit")
  allowed[$unit]=" ${line#*:} "
done < "$table"

# The listed folder a path belongs to ("" when none).
unit_of() {
  local path=$1 best="" u
  for u in "${units[@]}"; do
    if [[ $path == "$u"/* && ${#u} -gt ${#best} ]]; then best=$u; fi
  done
  printf '%s' "$best"
}

is_test_file() {
  case ${1##*/} in
    *_test.cpp | *_test.h | *_test_*.cpp | *test_support* | *testutil* | testmain.cpp | test_root.* | easytest.h)
      return 0 ;;
  esac
  return 1
}

is_test_target() {
  case $1 in
    *test* | *fuzzer* | *probe* | *stress*) return 0 ;;
  esac
  return 1
}

# May a file of `unit` (test code when $3 is 1) use `path` (a file, or "" for
# a target) of folder `other`?
may_use() {
  local unit=$1 other=$2 test=$3 path=$4 a=${allowed[$1]}
  [[ $other == "$unit" || -z $other ]] && return 0
  [[ $a == *" * "* ]] && return 0
  [[ $a == *" $other "* ]] && return 0
  [[ -n $path && $a == *" $path "* ]] && return 0
  # A target that stands for one header: that header, or its whole folder.
  if [[ $other == *.h ]]; then
    [[ $a == *" $other "* || $a == *" $(unit_of "$other") "* ]] && return 0
    other=$(unit_of "$other")
    [[ $other == "$unit" ]] && return 0
  fi
  if [[ $test == 1 && ($other == tests/support || $other == standins) ]]; then return 0; fi
  return 1
}

mapfile -t files < <(find . \( -path ./build -o -path './build*' -o -path ./.git \) -prune -o -type f -print |
  sed 's|^\./||' | sort)
bad=0

# ---- includes ----
for f in "${files[@]}"; do
  case $f in *.cpp | *.h | *.c) ;; *) continue ;; esac
  unit=$(unit_of "$f")
  [[ -z $unit ]] && continue
  test=0
  is_test_file "$f" && test=1
  while IFS= read -r inc; do
    dir=${f%/*}
    if [[ -f $dir/$inc ]]; then
      cands=("$dir/$inc")
    else
      cands=()
      for g in "${files[@]}"; do
        [[ $g == */"$inc" || $g == "$inc" ]] && cands+=("$g")
      done
    fi
    [[ ${#cands[@]} -eq 0 ]] && continue
    ok=0
    shown=""
    for c in "${cands[@]}"; do
      other=$(unit_of "$c")
      if may_use "$unit" "$other" "$test" "$c"; then ok=1; break; fi
      shown+=" $c"
    done
    if [[ $ok == 0 ]]; then
      echo "$f: includes \"$inc\" (from${shown}), not allowed for $unit/"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
done

# ---- link lines ----
cmakefiles=()
for f in "${files[@]}"; do
  case ${f##*/} in CMakeLists.txt | *.cmake) ;; *) continue ;; esac
  [[ -n $(unit_of "$f") ]] && cmakefiles+=("$f")
done
# One command a line: NAME(ARGS), comments dropped, calls joined.
calls() {
  sed 's/#.*//' "$1" | tr '\n' ' ' | tr -s ' \t' ' ' |
    sed 's/\([a-z_]*\)[ ]*(/\n\1(/g' | sed -n 's/^\([a-z_]*\)(\([^)]*\)).*/\1 \2/p'
}
for f in "${cmakefiles[@]}"; do
  unit=$(unit_of "$f")
  while read -r cmd name _; do
    case $cmd in add_library | add_executable)
      [[ -z ${target_unit[$name]:-} ]] && target_unit[$name]=$unit ;;
    esac
  done < <(calls "$f")
done
for f in "${cmakefiles[@]}"; do
  unit=$(unit_of "$f")
  while read -r cmd target args; do
    libs=()
    case $cmd in
      target_link_libraries) read -ra libs <<< "$args" ;;
      quarn_link_agent)
        [[ $target == target ]] && continue  # the function's own definition
        libs=(quarn_agent_api kvacom)
        [[ " $args " == *" AGENT_ONLY "* ]] || libs+=(quarn_rmg) ;;
      *) continue ;;
    esac
    test=0
    is_test_target "$target" && test=1
    for lib in "${libs[@]}"; do
      other=${target_unit[$lib]:-}
      [[ -z $other ]] && continue
      if ! may_use "$unit" "$other" "$test" ""; then
        echo "$f: $target links $lib (from $other/), not allowed for $unit/"
        bad=1
      fi
    done
  done < <(calls "$f")
done

if [[ $bad == 0 ]]; then echo "every include and link line keeps to $table"; fi
exit $bad
