#!/bin/sh
# Makes the installable packages from an ordinary build (the programs use the
# fixed installed paths only; QUARN_TEST_ROOT means nothing to them):
#   build/package/quarn-3.4.1-1.<arch>.rpm           the suite
#   build/package/kvacom-standin-3.4.1-1.<arch>.rpm  the stand-in agent (test machines only)
# With -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake among the arguments the packages
# are i686 ones: scripts/package.sh -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/i386.cmake
# Needs rpmbuild (Debian package rpm). Nothing is written outside build/.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
build="$top/build/package-build"
out="$top/build/package"
jobs=$(nproc)

case " $* " in
  *i386.cmake*) build="$top/build/package-build-i386" ;;
esac
cmake -S . -B "$build" -DQUARN_TESTING=OFF -DQUARN_RELOCATABLE=OFF -DQUARN_FUZZ=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
mkdir -p "$out"
(cd "$build" && HOME="$build/home" cpack -G RPM -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"

# The shipped programs and libraries must not honour the test root of the
# test builds (only a QUARN_TESTING or QUARN_RELOCATABLE build reads it).
stage=$(mktemp -d "${TMPDIR:-/tmp}/quarn-pkgcheck-XXXXXX")
trap 'rm -rf "$stage"' EXIT INT TERM
DESTDIR="$stage" cmake --install "$build" --component quarn >/dev/null
found=0
for f in $(grep -rlF QUARN_TEST_ROOT "$stage" 2>/dev/null); do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    echo "package.sh: ${f#"$stage"} honours QUARN_TEST_ROOT" >&2
    found=1
  fi
done
[ $found -eq 0 ] || exit 1

for f in "$out"/*.rpm; do
  printf '%s\n' "$f"
done
