#!/bin/sh
# run-video-test.sh TMPDIR CHECK|- FIXTURE_DIR RUNNER ARGS...
# Runs a media module's JavaScript test with a fresh temporary directory,
# then its check script (if any) on what it printed and wrote.
set -u
tmp=$1
check=$2
fixtures=$3
shift 3
rm -rf "$tmp"
mkdir -p "$tmp"
out="$tmp.out"
TMPDIR="$tmp" "$@" > "$out"
status=$?
cat "$out"
[ "$status" -eq 0 ] || exit "$status"
[ "$check" = - ] || "$check" "$out" "$tmp" "$fixtures"
