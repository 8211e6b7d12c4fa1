#!/bin/bash
# The media modules' figures (docs/performance.md):
#   bench/media_modules/run-bench.sh [BUILD_DIR] [ROUNDS]
# Makes a 10-minute video (H.264 480x270 with 128 kb/s AAC, 44.1 kHz stereo)
# and the same with Opus audio in Matroska, then, alternating the sides in
# each round:
#   "extractAudioFromVideo" of the AAC video against `ffmpeg -i IN -vn -c:a copy OUT.m4a`,
#   "extractAudioFromVideo" of the Opus video against `ffmpeg -i IN -vn -c:a aac OUT.m4a`,
#   "getVideoDuration" against `ffprobe IN`.
# The module's times are measured inside the runner (the call, as an app
# makes it); ffmpeg's and ffprobe's are their whole runs. The runner's own
# whole runs are printed too. Medians over the rounds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
runner=$build/bin/tessivane-host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"

ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=480x270:rate=30:duration=600" -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)+0.05*(random(0)-0.5):s=44100:d=600" -ac 2 \
  -c:v libx264 -preset ultrafast -crf 28 -c:a aac -b:a 128k "$work/long-aac.mp4"
ffmpeg -nostdin -loglevel error -y -i "$work/long-aac.mp4" -c:v copy -c:a libopus -b:a 128k "$work/long-opus.mkv"
ls -l "$work"/long-* | awk '{ printf "%s: %.0f MB\n", $NF, $5 / 1e6 }' | sed "s|$work/||"

now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
include() { # mode input -> a script that sets both
  printf 'globalThis.benchMode = "%s"; globalThis.benchInput = "%s";\n' "$1" "$2" > "$work/bench-input.js"
  echo "$work/bench-input.js"
}

: > "$work/times"
for round in $(seq "$rounds"); do
  for source in aac opus; do
    input=$work/long-$source.mp4
    [ "$source" = opus ] && input=$work/long-opus.mkv
    codec=copy
    [ "$source" = opus ] && codec=aac
    start=$(now)
    ffmpeg -nostdin -loglevel error -y -i "$input" -vn -c:a "$codec" "$work/tmp/ffmpeg.m4a"
    echo "ffmpeg-$source $(ms "$start" "$(now)")" >> "$work/times"
    start=$(now)
    line=$(TMPDIR=$work/tmp "$runner" --audio offline --include "$(include extract "file://$input")" "$here/media_modules.js" | grep '^extract ')
    echo "runner-$source $(ms "$start" "$(now)")" >> "$work/times"
    echo "module-$source ${line#extract }" >> "$work/times"
    rm -f "$work"/tmp/*.m4a
  done
  start=$(now)
  ffprobe -v error "$work/long-aac.mp4"
  echo "ffprobe $(ms "$start" "$(now)")" >> "$work/times"
  line=$("$runner" --audio offline --include "$(include duration "$work/long-aac.mp4")" "$here/media_modules.js" | grep '^duration ')
  set -- $line
  echo "module-duration $2" >> "$work/times"
  echo "duration-value $3" >> "$work/times"
done

pick() { awk -v k="$1" '$1 == k { print $2 }' "$work/times" | median; }
echo "10-minute AAC video, audio to M4A (copy): module $(pick module-aac) ms (whole runner $(pick runner-aac) ms), ffmpeg -c:a copy $(pick ffmpeg-aac) ms"
echo "10-minute Opus video, audio to M4A (encode): module $(pick module-opus) ms (whole runner $(pick runner-opus) ms), ffmpeg -c:a aac $(pick ffmpeg-opus) ms"
echo "duration of the AAC video: module $(pick module-duration) ms per call ($(pick duration-value) s), ffprobe $(pick ffprobe) ms"
awk -v a="$(pick module-aac)" -v b="$(pick ffmpeg-aac)" -v c="$(pick module-opus)" -v d="$(pick ffmpeg-opus)" -v e="$(pick module-duration)" -v f="$(pick ffprobe)" \
  'BEGIN { printf "speed against ffmpeg: copy %.2fx, encode %.2fx; duration against ffprobe: %.1fx\n", b / a, d / c, f / e }'
