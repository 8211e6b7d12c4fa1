#!/bin/sh
# Audio fixtures for the shader module's JavaScript tests, made with ffmpeg
# into the folder given as the only argument.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
make() { ffmpeg -nostdin -loglevel error -y "$@"; }

# 3 s of 440 Hz at 44,100 Hz, stereo: 132,300 frames.
make -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=3' -ac 2 tone44k.wav
# Ten minutes at 22,050 Hz, mono, so that offline playback outlasts a test:
# a tone with a beep every half second.
make -f lavfi -i 'sine=frequency=220:sample_rate=22050:duration=600:beep_factor=4' long.flac

# Files that are no audio.
: > empty.mp3
printf 'This is a text file, not an mp3.\n' > text.mp3
mkdir -p folder.wav
# 2 GB of zeros named .mp3, sparse: no disk space.
rm -f zeros.mp3
truncate -s 2G zeros.mp3
