#!/usr/bin/env bash
# Renders the PNG icons from their SVG sources (needs ImageMagick and
# rsvg-convert from librsvg2-bin). The PNGs are committed, so this only runs
# when an SVG changes.
set -euo pipefail
cd "$(dirname "$0")/../resources"
for size in 16 22 24 32 48 64 128 256; do
    convert -background none -density 384 icons/com.wendral.quorvikbuddy.svg -resize "${size}x${size}" \
        "icons/com.wendral.quorvikbuddy-$size.png"
done

# The tray icons bundled for when the icon theme has none of ours: the
# state's glyph in near-white with a dark outline, so it stands out on light
# and dark panels alike. The installed symbolic icons are drawn in a mid grey
# that hosts recolour to their own text colour.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for state in idle converting attention off; do
    case "$state" in
        idle) target=QuorvikBuddyStatus0.png ;;
        converting) target=QuorvikBuddyStatusConverting.png ;;
        attention) target=QuorvikBuddyStatusAttention.png ;;
        off) target=QuorvikBuddyStatusOff.png ;;
    esac
    sed 's/#808080/#f2f2f2/' "icons/com.wendral.quorvikbuddy-$state-symbolic.svg" >"$work/glyph.svg"
    rsvg-convert -w 44 -h 44 "$work/glyph.svg" -o "$work/glyph.png"
    convert "$work/glyph.png" \
        \( +clone -alpha extract -morphology Dilate Disk:1.6 -background '#1c1c1c' -alpha shape \) \
        +swap -background none -compose over -flatten -strip -define png:color-type=6 "$target"
done
