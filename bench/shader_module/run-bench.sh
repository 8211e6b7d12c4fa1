#!/bin/bash
# The shader module's figures (docs/performance.md):
#   bench/shader_module/run-bench.sh [BUILD_DIR]
# Makes a 4-minute and a 60-minute mp3 (44.1 kHz stereo: a chord with a little
# noise) and measures, through the test runner and the module's JavaScript API:
# offline playback to JavaScript against `ffmpeg -i FILE -f null -`,
# getMetadata, the tap-to-listener latency in real time, and the peak memory
# of playing the long file against the idle runner.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runner=$build/bin/tessivane-host-test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

song() { # seconds bitrate file
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)+0.1*sin(2*PI*330*t)+0.05*(random(0)-0.5):s=44100:d=$1" \
    -ac 2 -b:a "$2" "$work/$3"
}
url_include() { # file -> a script that sets benchFileURL
  printf 'globalThis.benchFileURL = %s;\n' "\"file://$work/$1\"" > "$work/$1.js"
  echo "$work/$1.js"
}
median3() { sort -n | sed -n 2p; }

song 240 192k song.mp3
song 3600 128k hour.mp3

for i in 1 2 3; do
  start=$(date +%s%N)
  ffmpeg -nostdin -loglevel error -i "$work/song.mp3" -f null -
  echo $((($(date +%s%N) - start) / 1000000))
done | median3 | xargs printf 'ffmpeg -i song.mp3 -f null -: %d ms (median of 3)\n'

for i in 1 2 3; do
  "$runner" --audio offline --include "$(url_include song.mp3)" "$here/shader_module_offline.js"
done

"$runner" --audio silent --include "$(url_include song.mp3)" "$here/shader_module_latency.js"

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
idle=$(peak "$runner" --audio offline "$here/idle.js")
playing=$(peak "$runner" --audio offline --include "$(url_include hour.mp3)" "$here/shader_module_memory.js")
echo "peak resident size: idle runner $((idle / 1024)) MB, playing the 60-minute mp3 offline $((playing / 1024)) MB, difference $(((playing - idle) / 1024)) MB"
