#!/bin/sh
# A stand-in microphone for the recorder's tests: an ALSA configuration whose
# default capture device reads a 660 Hz tone from a file (and whose playback
# goes nowhere), in the folder given as the only argument. The tests point
# ALSA_CONFIG_PATH at it.
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir/tmp"
ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=660:sample_rate=48000:duration=60' -ac 2 -f f32le "$dir/tone.raw"
cat > "$dir/asound.conf" <<CONF
</usr/share/alsa/alsa.conf>
pcm.!default {
    type asym
    playback.pcm "null"
    capture.pcm {
        type file
        slave.pcm "null"
        file "/dev/null"
        infile "$dir/tone.raw"
        format "raw"
    }
}
CONF
