#!/usr/bin/env bash
# Renders the PNG icons from their SVG sources (needs ImageMagick). The PNGs
# are committed, so this only runs when an SVG changes.
set -euo pipefail
cd "$(dirname "$0")/../resources"
for size in 16 22 24 32 48 64 128 256; do
    convert -background none -density 384 icons/com.wendral.quorvikbuddy.svg -resize "${size}x${size}" \
        "icons/com.wendral.quorvikbuddy-$size.png"
done
# The tray glyph: white on transparent; its alpha carries the shape, so panels
# that draw icons as masks show it in their own colour.
convert -background none -density 1152 icons/com.wendral.quorvikbuddy-symbolic.svg -resize 44x44 \
    -channel RGB -evaluate set 100% +channel QuorvikBuddyStatus0.png
