#!/bin/sh
# check-output.sh OUTPUT TMPDIR FIXTURES: after audio_from_video.test.js,
# checks that the module printed its line before each settlement, and that
# the files it answered with are what it says.
set -u
out=$1
tmp=$2
fixtures=$3
fail() { echo "check: $*"; exit 1; }

# The module's line, then the settlement: "Audio extraction successful. Audio
# file saved at URL" before "settled URL", "Error: M" before "settled Error: M".
awk '
  /^Audio extraction successful\. Audio file saved at / { seen["ok " substr($0, 50)] = 1; next }
  /^Error: / { seen["error " substr($0, 8)] += 1; next }
  /^settled Error: / { key = "error " substr($0, 16); if (!(seen[key] > 0)) { print "settled before its line: " $0; bad = 1 } else seen[key] -= 1; next }
  /^settled / { key = "ok " substr($0, 9); if (!seen[key]) { print "settled before its line: " $0; bad = 1 }; delete seen[key]; count++; next }
  END { if (count < 7) { print "expected 7 successes, got " count; bad = 1 } exit bad }
' "$out" || fail "console lines out of order"

# Exactly the files answered, in the temporary directory, nothing else.
answered=$(grep -c '^exported ' "$out")
present=$(find "$tmp" -type f | wc -l)
[ "$answered" -eq "$present" ] || fail "$answered files answered but $present in $tmp"

samples() { ffmpeg -nostdin -v error -i "$1" -map 0:a -ac 1 -f s16le - | wc -c | awk '{ print int($1 / 2) }'; }
packets() { ffmpeg -nostdin -v error -i "$1" -map 0:a -c copy -f data - | md5sum; }
grep '^exported ' "$out" | while read -r _ line; do
  name=${line% file://*}
  url=${line#"$name "}
  path=$(printf '%s' "${url#file://}" | sed 's/%20/ /g')
  [ "$(dirname "$path")" = "$tmp" ] || fail "$path is not in $tmp"
  [ "$(head -c 12 "$path" | tail -c 4)" = "M4A " ] || fail "$path has no M4A brand"
  codec=$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$path")
  [ "$codec" = "aac" ] || fail "$path holds $codec, not AAC"
  source="$fixtures/$name"
  a=$(samples "$source")
  b=$(samples "$path")
  d=$((a > b ? a - b : b - a))
  [ "$d" -le 1024 ] || fail "$name: $b frames against the source's $a"
  if [ "$name" = "h264aac.mp4" ] || [ "$name" = "with space.mp4" ]; then
    [ "$(packets "$source")" = "$(packets "$path")" ] || fail "$name: the AAC packets changed"
  fi
  echo "check: $name -> $(basename "$path"): $b frames (source $a)"
done || exit 1
echo "check: every line came before its settlement; $answered files as answered"
