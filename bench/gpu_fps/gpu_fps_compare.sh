#!/usr/bin/env bash
# Frames per second at 1024x768 of the three reference shaders, ours against
# Mesa's llvmpipe drawing the GLSL twins, in one run on the same machine.
#
#   bench/gpu_fps/gpu_fps_compare.sh [--build DIR] [--seconds S] [--rounds R] [--threads N]
#
# The two sides take turns for R rounds (default 5) and each reports the
# median of its rates, so a burst of load elsewhere on the machine hurts
# neither side alone.
# --threads N limits both sides to N shading threads (default: one per core).
# Goals: three times llvmpipe's rate on plasma and spectrum_bars, at least
# its rate on raymarch_shapes. Exits 1 when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build
seconds=3
rounds=5
threads=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
ours=$build/bin/gpu_fps
theirs=$build/bin/glsl_fps
for exe in "$ours" "$theirs"; do
  [ -x "$exe" ] || { echo "missing $exe: build the benchmarks first (cmake --build $build)" >&2; exit 2; }
done

shaders=(plasma spectrum_bars raymarch_shapes)
echo "cores: $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
ours_out=""
theirs_out=""
for ((r = 1; r <= rounds; r++)); do
  ours_out+=$("$ours" --seconds "$seconds" --threads "$threads" "${shaders[@]}")$'\n'
  theirs_out+=$("$theirs" --seconds "$seconds" --threads "$threads" "${shaders[@]}")$'\n'
done
echo "$ours_out" | grep -m1 '^device' || true
echo "$theirs_out" | grep -m1 '^renderer' || true

median_of() { awk -v n="$2" '$2 == n { print $3 }' <<<"$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mean_of() { awk -v n="$2" '$2 == n { sub(/.*mean rgb /, ""); sub(/\)$/, ""); print; exit }' <<<"$1"; }

status=0
printf '%-16s %10s %10s %7s %6s  %s\n' shader ours llvmpipe ratio goal "first-frame mean rgb, ours / llvmpipe"
for s in "${shaders[@]}"; do
  a=$(median_of "$ours_out" "$s")
  b=$(median_of "$theirs_out" "$s")
  goal=3.0
  [ "$s" = raymarch_shapes ] && goal=1.0
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r >= g) ? "met" : "MISSED" }')
  [ "$verdict" = met ] || status=1
  printf '%-16s %10s %10s %7s %6s  %s / %s  %s\n' "$s" "$a" "$b" "$ratio" "$goal" "$(mean_of "$ours_out" "$s")" "$(mean_of "$theirs_out" "$s")" "$verdict"
done
exit $status
