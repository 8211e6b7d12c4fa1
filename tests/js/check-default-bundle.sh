#!/bin/sh
# Runs the app's default bundle offline and checks that it played its music
# to the end, printing a line about every second of it.
set -u
runner=$1
bundle=$2
out=$("$runner" --audio offline --timeout 60 "$bundle")
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "the bundle exited with $status"; exit 1; }
lines=$(printf '%s\n' "$out" | grep -cE '^[0-9]+:[0-9]{2} / 4:50  loudness 0\.[3-6][0-9]  \|[^|]+\|$')
[ "$lines" -ge 280 ] || { echo "expected a line for each of about 290 seconds, got $lines"; exit 1; }
printf '%s\n' "$out" | grep -qx 'End of "Machine Wars".' || { echo "the music did not end"; exit 1; }
echo "the default bundle played to the end ($lines lines)"
