#!/usr/bin/env bash
# Renders the PNG icons from their SVG sources (needs ImageMagick and
# rsvg-convert from librsvg2-bin). The PNGs are committed, so this only runs
# when an SVG changes; scripts/tray-icons.py writes the tray's SVGs.
set -euo pipefail
cd "$(dirname "$0")/../resources"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" icons/com.wendral.quorvikbuddy.svg |
        convert - -strip -define png:color-type=6 "icons/com.wendral.quorvikbuddy-$size.png"
done

# The tray icons bundled for when the icon theme has none of ours: the same
# pictures as the theme's, at twice the usual tray size.
for state in idle converting attention off; do
    case "$state" in
        idle) target=QuorvikBuddyStatus0.png ;;
        converting) target=QuorvikBuddyStatusConverting.png ;;
        attention) target=QuorvikBuddyStatusAttention.png ;;
        off) target=QuorvikBuddyStatusOff.png ;;
    esac
    rsvg-convert -w 44 -h 44 "icons/com.wendral.quorvikbuddy-$state-symbolic.svg" |
        convert - -strip -define png:color-type=6 "$target"
done
