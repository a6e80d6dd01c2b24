#!/usr/bin/env bash
# Draws the launcher's icon (a monitor with a quill on a blue rounded square) and writes
# the four icon files of launcher/icons/: 32x32.png, 128x128.png, icon.ico (16, 24, 32, 48,
# 64 and 256 pixels, 32-bit) and icon.icns. The files are kept in the repository, so the
# build does not need this script; run it after changing the drawing.
# Needs ImageMagick (convert) and png2icns (Debian package icnsutils).
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/launcher/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The drawing, at 1024 pixels.
convert -size 1024x1024 xc:none -fill white -draw "roundrectangle 40,40 984,984 200,200" mask.png
convert -size 1024x1024 gradient:'#4a90d9-#1c3f7a' mask.png -alpha off \
    -compose CopyOpacity -composite background.png
convert background.png \
    -fill white -draw "roundrectangle 190,240 834,700 44,44" \
    -fill '#1c3f7a' -draw "roundrectangle 232,282 792,658 22,22" \
    -fill white -draw "rectangle 472,700 552,792" -draw "roundrectangle 330,782 694,836 24,24" \
    -fill '#f6ad3b' -draw "path 'M 720,310 C 580,340 450,460 392,610 L 430,622 C 490,500 590,410 720,310 Z'" \
    -stroke '#f6ad3b' -strokewidth 16 -draw "line 404,612 362,660" \
    source.png

size() { convert source.png -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }
for s in 16 24 32 48 64 128 256 512; do size "$s" "$s.png"; done

mkdir -p "$out"
cp 32.png "$out/32x32.png"
cp 128.png "$out/128x128.png"
convert 16.png 24.png 32.png 48.png 64.png 256.png -define icon:format=bmp "$out/icon.ico" 2>/dev/null \
    || convert 16.png 24.png 32.png 48.png 64.png 256.png "$out/icon.ico"
png2icns "$out/icon.icns" 16.png 32.png 48.png 128.png 256.png 512.png >/dev/null
