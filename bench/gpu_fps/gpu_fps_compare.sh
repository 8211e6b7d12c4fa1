#!/usr/bin/env bash
# Frames per second at 1024x768 of the three reference shaders, ours against
# Mesa's llvmpipe drawing the GLSL twins, in one run on the same machine.
#
#   bench/gpu_fps/gpu_fps_compare.sh [BUILD_DIR] [SECONDS]
#
# Goals: at least llvmpipe's rate on plasma and spectrum_bars, at least half
# of it on raymarch_shapes. Exits 1 when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
seconds=${2:-3}
ours=$build/bin/gpu_fps
theirs=$build/bin/glsl_fps
for exe in "$ours" "$theirs"; do
  [ -x "$exe" ] || { echo "missing $exe: build the benchmarks first (cmake --build $build)" >&2; exit 2; }
done

shaders=(plasma spectrum_bars raymarch_shapes)
echo "cores: $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
ours_out=$("$ours" --seconds "$seconds" "${shaders[@]}")
theirs_out=$("$theirs" --seconds "$seconds" "${shaders[@]}")
echo "$ours_out" | grep -v '^metal ' || true
echo "$theirs_out" | grep -v '^glsl ' || true

fps_of() { awk -v n="$2" '$2 == n { print $3 }' <<<"$1"; }
mean_of() { awk -v n="$2" '$2 == n { sub(/.*mean rgb /, ""); sub(/\)$/, ""); print }' <<<"$1"; }

status=0
printf '%-16s %10s %10s %7s %6s  %s\n' shader ours llvmpipe ratio goal "mean rgb ours / llvmpipe"
for s in "${shaders[@]}"; do
  a=$(fps_of "$ours_out" "$s")
  b=$(fps_of "$theirs_out" "$s")
  goal=1.0
  [ "$s" = raymarch_shapes ] && goal=0.5
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r >= g) ? "met" : "MISSED" }')
  [ "$verdict" = met ] || status=1
  printf '%-16s %10s %10s %7s %6s  %s / %s  %s\n' "$s" "$a" "$b" "$ratio" "$goal" "$(mean_of "$ours_out" "$s")" "$(mean_of "$theirs_out" "$s")" "$verdict"
done
exit $status
