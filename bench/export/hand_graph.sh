#!/bin/sh
# The reference edit written by hand: three sources cut 0-4.5 / 0.5-4.5 / 0.5-5 s, placed at
# 0 / 4.5 / 8.5 s with centred 1 s crossfades (each side frozen half a second under the
# fade), their audio joined, libx264 CRF 23 and AAC.
# Usage: hand_graph.sh <a.mp4> <b.mp4> <c.mp4> <out.mp4>
set -eu
exec ffmpeg -y -hide_banner -loglevel warning -nostats \
    -i "file:$1" -i "file:$2" -i "file:$3" \
    -filter_complex "\
[0:v]trim=0:4.5,setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration=0.5[va];\
[1:v]trim=0.5:4.5,setpts=PTS-STARTPTS,tpad=start_mode=clone:start_duration=0.5:stop_mode=clone:stop_duration=0.5[vb];\
[2:v]trim=0.5:5,setpts=PTS-STARTPTS,tpad=start_mode=clone:start_duration=0.5[vc];\
[va][vb]xfade=transition=fade:duration=1:offset=4[vab];\
[vab][vc]xfade=transition=fade:duration=1:offset=8,format=yuv420p[v];\
[0:a]atrim=0:4.5,asetpts=PTS-STARTPTS[aa];\
[1:a]atrim=0.5:4.5,asetpts=PTS-STARTPTS[ab];\
[2:a]atrim=0.5:5,asetpts=PTS-STARTPTS[ac];\
[aa][ab]acrossfade=d=0.005[aab];\
[aab][ac]acrossfade=d=0.005[a]" \
    -map "[v]" -map "[a]" -c:v libx264 -pix_fmt yuv420p -r 30 -crf 23 -c:a aac -ar 48000 -ac 2 \
    "file:$4"
