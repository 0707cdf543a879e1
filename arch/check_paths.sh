#!/bin/bash
# Fails when a fixed system path of the suite is spelled outside
# common/paths/paths.h. The paths are those of paths.h; what is checked is each
# one's own root: the path up to its first name that is not a general
# directory of the system (so "/opt/velta/quarn/bin/quarncc" gives
# "/opt/velta", "/var/log/velta/quarn/log" gives "/var/log/velta",
# "/etc/redhat-release" itself). Paths made only of general directories
# ("/tmp", "/var/tmp/") are the system's, not the suite's, and are not checked.
#   arch/check_paths.sh SOURCE_DIR
# Prints "FILE:LINE: ROOT" for each spelling found. Exit status 1 when any.
set -u
src=${1:-.}
cd "$src" || exit 2

general=" / /opt /var /var/log /var/opt /var/tmp /etc /etc/opt /etc/init.d /etc/rc2.d /usr /usr/sbin /usr/share /bin /tmp "

roots=()
while IFS= read -r p; do
  root=""
  prefix=""
  IFS=/ read -ra names <<< "${p#/}"
  for n in "${names[@]}"; do
    [[ -z $n ]] && continue
    prefix+="/$n"
    if [[ $general != *" $prefix "* ]]; then root=$prefix; break; fi
  done
  [[ -n $root && " ${roots[*]:-} " != *" $root "* ]] && roots+=("$root")
done < <(sed -n 's/.*constexpr const char k[A-Za-z0-9]*\[\] = "\(\/[^"]*\)".*/\1/p' common/paths/paths.h)
if [[ ${#roots[@]} -eq 0 ]]; then
  echo "no fixed path read from common/paths/paths.h"
  exit 2
fi

# Where a fixed path may be spelled, and why:
#  - common/paths/paths.h: the one place;
#  - tests (tests/, *_test.cpp and the test helpers), standins/: they lay the
#    paths out under a sandbox root or play the outside parts that own them;
#  - scripts/, bench/, packaging/, man/, *.md: build, packaging and benchmark
#    scripts and the documentation name the installation as it is;
#  - CMake files: the install destinations and RUNPATHs (the build cannot
#    read a C++ header);
#  - plugin/scripts/*.in, launcher/payload/: shell scripts installed or
#    carried as they are, which cannot include a header either;
#  - etc/: the configuration file installed, whose comments give the defaults;
#  - common/rmg/tools/ and the table made from it (kvaerror_table.cpp): the
#    agent's own message texts, which tell the operator its folders;
#  - arch/: this check and its table.
allowed() {
  case $1 in
    common/paths/paths.h | tests/* | standins/* | scripts/* | bench/* | packaging/* | man/* | arch/*) return 0 ;;
    etc/* | common/rmg/tools/* | common/rmg/kvaerror_table.cpp) return 0 ;;
    *.md | */CMakeLists.txt | CMakeLists.txt | *.cmake | plugin/scripts/* | launcher/payload/*) return 0 ;;
    *_test.cpp | *_test.h | *_test_*.cpp | *test_support* | *testutil* | */testmain.cpp | */test_root.* | */easytest.h) return 0 ;;
  esac
  return 1
}

pattern=""
for r in "${roots[@]}"; do
  pattern+="${pattern:+|}$(printf '%s' "$r" | sed 's/[.$*[\\^]/\\&/g')"
done
pattern="($pattern)([/\"' :]|\$)"

bad=0
while IFS= read -r f; do
  allowed "$f" && continue
  case $f in
    *.cpp | *.h | *.c)
      # Comments may name a path; code may not. Line comments are dropped,
      # block comments line by line.
      out=$(sed -e 's|//.*||' -e 's|/\*.*\*/||g' -e '/\/\*/,/\*\//{/\/\*/!{/\*\//!s/.*//}}' \
                -e 's|/\*.*||' -e 's|^.*\*/||' -e 's/^[[:space:]]*\*.*//' "$f" |
            grep -nE "$pattern")
      ;;
    *) out=$(grep -nE "$pattern" "$f") ;;
  esac
  if [[ -n $out ]]; then
    while IFS= read -r l; do echo "$f:$l"; done <<< "$out"
    bad=1
  fi
done < <(find . \( -path ./build -o -path './build*' -o -path ./.git -o -name fuzz-corpus \) -prune -o -type f -print |
  sed 's|^\./||' | grep -vE '\.(png|jpg|gz|mo|tar|bin)$' | sort)

if [[ $bad == 0 ]]; then echo "no fixed path outside common/paths/paths.h (roots: ${roots[*]})"; fi
exit $bad
