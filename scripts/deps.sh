#!/bin/sh
# Installs what the suite needs to build and test on a fresh Debian machine (as root),
# and generates the Japanese locales that the message catalogues are tested with.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential cmake g++ clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev \
  rpm psmisc gettext locales procps coreutils tar gzip hyperfine >/dev/null
# Archives read and written by qvmask (libarchive), for the x86_64 and the
# i386 build: the development package is Multi-Arch "same", so both
# architectures' copies are installed side by side.
dpkg --print-foreign-architectures | grep -qx i386 || { dpkg --add-architecture i386 && apt-get update -qq; }
apt-get install -y -qq --no-install-recommends libarchive-dev libarchive-dev:i386 >/dev/null
# Packages (rpm2cpio, cpio), manual pages (man-db, groff-base), the i386 build
# (gcc-multilib, g++-multilib).
apt-get install -y -qq --no-install-recommends \
  rpm2cpio cpio man-db groff-base gcc-multilib g++-multilib >/dev/null
have_locale() { locale -a 2>/dev/null | grep -qix "$1"; }
have_locale ja_JP.eucjp || localedef -i ja_JP -f EUC-JP ja_JP.eucJP
have_locale ja_JP.utf8 || localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
have_locale ja_JP.sjis || localedef --no-warnings=ascii -i ja_JP -f SHIFT_JIS ja_JP.SJIS
echo "dependencies ready"
