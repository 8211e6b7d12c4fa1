#!/bin/sh
# Runs shader_view.js and checks the console: "Failed to parse uniforms ..."
# right after each case marked "(fails)", and nowhere else.
set -u
out=$("$@")
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || exit "$status"
printf '%s\n' "$out" | awk '
  /^uniform case: / { expectFailure = ($0 ~ /\(fails\)$/); cases++; next }
  /^Failed to parse uniforms / {
    if ($0 != "Failed to parse uniforms invalidFloat(inputType: Optional<Value>)") { print "unexpected console line: " $0; bad = 1 }
    if (!expectFailure) { print "console line after a case that should not fail"; bad = 1 }
    expectFailure = 0; lines++; next
  }
  { if (expectFailure) { print "no console line after a failing case"; bad = 1; expectFailure = 0 } }
  END {
    if (expectFailure) { print "no console line after the last failing case"; bad = 1 }
    if (cases == 0) { print "no uniform cases ran"; bad = 1 }
    exit bad
  }' || exit 1
echo "console lines as expected"
