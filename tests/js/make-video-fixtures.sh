#!/bin/sh
# Videos and audio for the media modules' JavaScript tests, made with ffmpeg
# into the folder given as the only argument.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
make() { ffmpeg -nostdin -loglevel error -y "$@"; }
video() { echo "testsrc=size=96x64:rate=$1:duration=$2"; }
tone() { echo "sine=frequency=$1:sample_rate=$2:duration=$3"; }

# Exactly 12.5 s: 375 frames at 30 per second, and 551,250 frames of AAC at 44.1 kHz.
make -f lavfi -i "$(video 30 12.5)" -f lavfi -i "$(tone 440 44100 12.5)" \
  -c:v libx264 -preset ultrafast -c:a aac -shortest h264aac.mp4
make -f lavfi -i "$(video 25 3)" -f lavfi -i "$(tone 330 48000 3)" -ac 2 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -shortest vp9opus.mkv
make -f lavfi -i "$(video 30 2.5)" -f lavfi -i "$(tone 550 32000 2.5)" -ac 2 \
  -c:v libx264 -preset ultrafast -c:a pcm_s16le -shortest pcm.mov
make -f lavfi -i "$(video 30 2)" -c:v libx264 -preset ultrafast noaudio.mp4
make -f lavfi -i "$(tone 660 44100 3)" -ac 2 -c:a libmp3lame audio.mp3
# A name with a space, reached by plain path and by file URL.
cp h264aac.mp4 "with space.mp4"
printf 'This is a text file, not a video.\n' > text.mp4
