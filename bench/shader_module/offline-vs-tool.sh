#!/bin/bash
# Offline playback of a 4-minute mp3 through the module to JavaScript against
# `ffmpeg -i FILE -f null -` on the same file, in one run, sides alternating:
#   bench/shader_module/offline-vs-tool.sh [BUILD_DIR] [ROUNDS] [HOG_THREADS]
# With HOG_THREADS > 0, that many busy loops run for the whole measurement.
# With BASELINE_BUILD set, the runner of that build (another revision) takes
# its turn in each round too.
# Prints each round and the medians of both sides and of their ratio.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
hogs=${3:-0}
runner=$build/bin/tessivane-host-test
work=$(mktemp -d)
hog_pids=()
cleanup() {
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ffmpeg -nostdin -loglevel error -y -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)+0.1*sin(2*PI*330*t)+0.05*(random(0)-0.5):s=44100:d=240" \
  -ac 2 -b:a 192k "$work/song.mp3"
printf 'globalThis.benchFileURL = "file://%s/song.mp3";\n' "$work" > "$work/url.js"

for ((i = 0; i < hogs; i++)); do
  (while :; do :; done) &
  hog_pids+=($!)
done

run_module() { # runner -> ms from "play" to the last "onProgress" in JavaScript
  "$1" --audio offline --include "$work/url.js" "$here/shader_module_offline.js" \
    | sed -n 's/^offline playback to JavaScript: \([0-9.]*\) s.*/\1/p' | awk '{ printf "%d", $1 * 1000 }'
}
ms() { echo $((($(date +%s%N) - $1) / 1000000)); }
tool=()
module=()
base=()
for ((r = 1; r <= rounds; r++)); do
  start=$(date +%s%N)
  ffmpeg -nostdin -loglevel error -i "$work/song.mp3" -f null -
  t=$(ms "$start")
  m=$(run_module "$runner")
  if [ -n "${BASELINE_BUILD:-}" ]; then
    b=$(run_module "$BASELINE_BUILD/bin/tessivane-host-test")
    base+=("$b")
    echo "round $r: baseline ${b} ms, speed $(awk -v t="$t" -v m="$b" 'BEGIN { printf "%.2f", t / m }')"
  fi
  tool+=("$t")
  module+=("$m")
  echo "round $r: tool ${t} ms, module ${m} ms, speed $(awk -v t="$t" -v m="$m" 'BEGIN { printf "%.2f", t / m }')"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratios=()
for ((r = 0; r < rounds; r++)); do ratios+=("$(awk -v t="${tool[$r]}" -v m="${module[$r]}" 'BEGIN { printf "%.3f", t / m }')"); done
if [ -n "${BASELINE_BUILD:-}" ]; then
  bratios=()
  for ((r = 0; r < rounds; r++)); do bratios+=("$(awk -v t="${tool[$r]}" -v m="${base[$r]}" 'BEGIN { printf "%.3f", t / m }')"); done
  echo "baseline: module $(median "${base[@]}") ms, speed $(median "${bratios[@]}")"
fi
echo "medians of $rounds (hog threads: $hogs, load average $(cut -d' ' -f1-3 /proc/loadavg)): tool $(median "${tool[@]}") ms, module $(median "${module[@]}") ms, speed $(median "${ratios[@]}")"
