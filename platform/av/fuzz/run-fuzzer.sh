#!/usr/bin/env bash
# Runs the audio file fuzzer for a bounded time from a few small seed files.
#   run-fuzzer.sh FUZZER SECONDS
set -euo pipefail
fuzzer="$1"
seconds="${2:-20}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/corpus"
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.3")
make() { ffmpeg -hide_banner -loglevel error -nostdin -y "${tone[@]}" "$@"; }
make "$work/seeds/a.wav"
make -c:a libmp3lame "$work/seeds/a.mp3"
make -c:a aac "$work/seeds/a.m4a"
make -c:a flac "$work/seeds/a.flac"
make -c:a libvorbis -ar 22050 "$work/seeds/a.ogg"
make -c:a aac -f adts "$work/seeds/a.aac"
cd "$work"
TMPDIR="$work" "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 corpus seeds
