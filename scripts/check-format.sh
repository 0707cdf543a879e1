#!/bin/sh
# Fails when a C or C++ file that git tracks differs from what clang-format
# makes of it with the checked-in .clang-format; names every such file.
# Usage: scripts/check-format.sh [--fix]
set -eu
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/deps.sh installs it)" >&2; exit 2; }
if [ "${1:-}" = "--fix" ]; then
  git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format -i
  exit 0
fi
bad=0
for f in $(git ls-files '*.cpp' '*.h' '*.c'); do
  if ! clang-format "$f" | cmp -s - "$f"; then
    echo "not formatted: $f (scripts/check-format.sh --fix)"
    bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "every C and C++ file is formatted ($(clang-format --version))"
exit "$bad"
