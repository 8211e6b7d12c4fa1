#!/usr/bin/env bash
# Frame rates of every corpus shader drawn by two builds of the GPU stand-in,
# at the app's full screen (390x844 points at scale 2: 780x1688 pixels) by
# default.
#
#   bench/gpu_fps/gpu_fps_before_after.sh BEFORE_BUILD AFTER_BUILD [--seconds S] [--rounds R] [--width W] [--height H]
#
# The builds take turns, shader by shader, for R rounds (default 5); each
# line gives the median rate of both and their ratio.
set -euo pipefail
cd "$(dirname "$0")/../.."
before=$1
after=$2
shift 2
seconds=1
rounds=5
width=780
height=1688
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --width) width=$2; shift 2 ;;
    --height) height=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
for b in "$before" "$after"; do
  [ -x "$b/bin/gpu_fps" ] || { echo "missing $b/bin/gpu_fps" >&2; exit 2; }
done
echo "cores: $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), ${width}x${height}, $rounds rounds of ${seconds}s"
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-18s %10s %10s %7s\n' shader before after ratio
for path in tests/shaders/corpus/*.metal; do
  s=$(basename "$path" .metal)
  a="" b=""
  for ((r = 1; r <= rounds; r++)); do
    a+=$("$before/bin/gpu_fps" --seconds "$seconds" --width "$width" --height "$height" "$s" | awk '$1 == "metal" { print $3 }')$'\n'
    b+=$("$after/bin/gpu_fps" --seconds "$seconds" --width "$width" --height "$height" "$s" | awk '$1 == "metal" { print $3 }')$'\n'
  done
  ma=$(grep . <<<"$a" | median)
  mb=$(grep . <<<"$b" | median)
  printf '%-18s %10s %10s %7s\n' "$s" "$ma" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.2f", b / a }')"
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
