#!/usr/bin/env bash
# Draws the application icon (a catalogue card with a download arrow) at
# 256 pixels and scales it to 48, 32 and 16: varnex_NNN.png beside this script.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
  -fill '#1f5fae' -draw 'roundrectangle 8,8 247,247 40,40' \
  -fill '#ffffff' -draw 'roundrectangle 44,36 212,220 14,14' \
  -fill '#9fb8d8' -draw 'rectangle 68,64 188,76' -draw 'rectangle 68,92 188,104' \
  -draw 'rectangle 68,120 150,132' \
  -fill '#2e9e4f' -draw 'rectangle 112,140 144,184' -draw 'polygon 88,180 168,180 128,224' \
  -strip PNG32:varnex_256.png
for size in 48 32 16; do
  convert varnex_256.png -filter Lanczos -resize ${size}x${size} -strip PNG32:varnex_${size}.png
done
