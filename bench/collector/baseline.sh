#!/bin/sh
# The commands swgather runs for one configuration file, back to back, each
# through the shell as swgather does, with their output into one file.
# Usage: baseline.sh ROOT OUTFILE (ROOT holds etc/redhat-release).
root=$1
out=$2
{
  sh -c 'rpm -q quarn 1>/dev/null 2>&1'
  sh -c 'rpm -q --queryformat %{NAME} quarn 2>/dev/null'
  sh -c 'rpm -q --queryformat %{VERSION} quarn 2>/dev/null'
  sh -c 'rpm -q --queryformat %{RELEASE} quarn 2>/dev/null'
  sh -c 'uname -n 2>/dev/null'
  sh -c "rpm -qf --queryformat %{NAME} '/etc/redhat-release' 2> /dev/null"
  sh -c "rpm -q --queryformat %{NAME} 'quarn' 2> /dev/null"
  sh -c "rpm -q --queryformat %{VERSION} 'quarn' 2> /dev/null"
  sh -c "cat '$root/etc/redhat-release' 2>/dev/null 2>/dev/null"
  sh -c 'uname -a 2>/dev/null'
  sh -c 'rpm -qa --queryformat "NAME=%{NAME}
VERSION=%{VERSION}
RELEASE=%{RELEASE}
VENDOR=%{DISTRIBUTION} %{VENDOR}
" 2> /dev/null'
} > "$out"
