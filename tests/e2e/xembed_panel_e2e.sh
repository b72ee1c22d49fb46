#!/usr/bin/env bash
# An XEmbed tray (trayer) on X11, with a session bus but no StatusNotifierItem
# tray on it, as on most window managers' desktops:
#   - the icon is in the tray at once: the program says no tray is missing,
#     and it never waited for a StatusNotifierItem tray; Qt warns of nothing;
#   - in trayer's 22 x 30 slot (a 32 px panel) the icon is drawn square;
#   - pictures of the icon in each state (watching off, idle, converting,
#     needs attention) on the panel, kept as ARTIFACT_DIR/tray-panel-<theme>.png;
#   - a StatusNotifierItem tray that starts later takes the icon over, and
#     with both kinds of tray there at the start (KDE Plasma, whose XEmbed
#     bridge owns the X11 tray too) the icon goes to the StatusNotifierItem
#     tray only.
#
#   xembed_panel_e2e.sh PROGRAM ICON_DIR FIXTURES_DIR CONVERTERS_DIR ARTIFACT_DIR
#
# QUORVIK_E2E_DARK=1 gives the panel a dark colour, otherwise a light one.
# Exits 77 (skipped) when the tools are not installed (scripts/install-deps.sh
# test installs them), and under ThreadSanitizer (Qt's own threads are not
# instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
icons=$2
fixtures=$3
converters=$4
artifacts=$5
skip_under_thread_sanitizer
require_tools Xvfb trayer xdotool xwininfo import convert dbus-run-session gdbus status-notifier-watcher gtk-sni-tray-standalone
record=$(find "$fixtures" -maxdepth 1 -name 'DJIFlightRecord_*.txt' | sort | head -n 1)
[ -n "$record" ] || { echo "FAIL: no DJI flight record in $fixtures"; exit 1; }

# A session bus of our own for everything below.
on_private_bus "$@"

source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/sni.sh"

theme=light
tint=0xeeeeee
if [ "${QUORVIK_E2E_DARK:-0}" = 1 ]; then
    theme=dark
    tint=0x3c3b37
fi

start_xvfb 640 240
make_home
install_icons "$icons"

start_trayer --edge top --align left --widthtype request --height 32 --SetDockType true --transparent true --alpha 0 --tint "$tint"

# A converter whose runs the test lets end, failing until it is mended. It
# notes its runs in a file of the test's, outside its working folder: it runs
# unconfined.
folder="$HOME/Flight Records"
mkdir -p "$folder"
export QUORVIK_TEST_RELEASE="$work/release" QUORVIK_TEST_MENDED="$work/mended" QUORVIK_TEST_CALLS="$work/calls"
: >"$work/calls"
write_settings() {
    printf '[General]\nfolderWatcherEnabled=%s\nverboseLogging=true\nfolderWatcherPollingInterval=3600\nconfineConverter=false\n' "$1" >"$settings"
    printf '\n[folderURLDict]\npath=%s\n\n[conversionUtilityURLDict]\npath=%s\n' "$folder" "$converters/gated.sh" >>"$settings"
}

export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_FONT_DPI

program_pid=""
start_program() {
    "$program" >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
}
stop_program() {
    kill -TERM "$program_pid"
    local status=0
    wait "$program_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}
icon=""
find_icon() { icon=$(program_windows | head -n 1); [ -n "$icon" ]; }
no_icon() { [ -z "$(program_windows)" ]; }

# The icon as the panel shows it, once two pictures in a row agree.
icon_shot() {
    local target=$1
    read -r ix iy iw ih < <(window_geometry "$icon")
    settled() {
        import -window root -crop "${iw}x${ih}+${ix}+${iy}" +repage "$work/next.png" || return 1
        if [ -f "$work/last.png" ] && cmp -s "$work/last.png" "$work/next.png"; then
            return 0
        fi
        mv "$work/next.png" "$work/last.png"
        return 1
    }
    rm -f "$work/last.png"
    wait_for 30 settled || fail "the icon did not settle for a picture"
    mv "$work/next.png" "$target"
}
# The state of the icon changes: its picture differs from the one before.
differs_from() { ! cmp -s "$1" "$2"; }

# --- Watching off: the icon at once, though a session bus is there ----------
write_settings false
start_program
wait_for 60 find_icon || fail "no icon appeared in the XEmbed tray"
grep -q "No system tray is available yet" "$work/program.log" &&
    fail "the program waited for a tray although the XEmbed tray was there"
# Qt says nothing at the start (it warned of a tray icon shown without a picture).
grep -q "QSystemTrayIcon\|: Qt: " "$work/program.log" && fail "Qt warned: $(grep "QSystemTrayIcon\|: Qt: " "$work/program.log")"
read -r ix iy iw ih < <(window_geometry "$icon")
echo "icon: ${iw}x${ih} at $ix,$iy"
icon_shot "$work/off.png"

# Square in its slot: the glyph's own extent, with the panel trimmed away.
read -r gw gh < <(convert "$work/off.png" -bordercolor "#${tint#0x}" -border 1 -fuzz 8% -trim -format "%w %h\n" info:)
echo "glyph: ${gw}x${gh} in a ${iw}x${ih} slot"
[ $((gw - gh)) -le 1 ] && [ $((gh - gw)) -le 1 ] || fail "the icon is not square in its slot: ${gw}x${gh}"
[ "$gw" -ge $((iw < ih ? iw - 2 : ih - 2)) ] || fail "the icon does not fill its slot: ${gw}x${gh} in ${iw}x${ih}"
stop_program

# --- Watching: idle, converting, needs attention ------------------------------
write_settings true
start_program
wait_for 60 find_icon || fail "no icon appeared in the XEmbed tray"
wait_for 30 grep -q "FolderWatcher: Checking for changes in" "$work/program.log" || fail "the watcher did not check"
icon_shot "$work/idle.png"
differs_from "$work/off.png" "$work/idle.png" || fail "watching off and idle look the same"

name=$(basename "$record")
cp "$record" "$folder/$name"
touch -d '1 minute ago' "$folder/$name"
"$program" --check-now >/dev/null || true
wait_for 60 test -s "$work/calls" || fail "the converter did not start"
wait_for 30 sh -c '"$0" --status | grep -q "^converting: 1"' "$program" || fail "--status does not say converting"
icon_shot "$work/converting.png"
differs_from "$work/idle.png" "$work/converting.png" || fail "idle and converting look the same"

: >"$work/release"
wait_for 60 grep -q "convertItem: failed" "$work/program.log" || fail "the conversion did not fail"
attention_shown() {
    icon_shot "$work/attention.png"
    differs_from "$work/converting.png" "$work/attention.png"
}
wait_for 30 attention_shown || fail "the icon did not turn to needing attention"

mkdir -p "$artifacts"
panel="$artifacts/tray-panel-$theme.png"
label_colour=black
[ "$theme" = dark ] && label_colour=white
# Each state enlarged, named below it where a font is to be had.
font=$(fc-match -f '%{file}' sans 2>/dev/null || true)
for state in off idle converting attention; do
    label=()
    [ -n "$font" ] && label=(-font "$font" -fill "$label_colour" -pointsize 13 -annotate +0+2 "$state")
    convert "$work/$state.png" -filter point -resize 400% -background "#${tint#0x}" -gravity south \
        -splice 0x18 "${label[@]}" "$work/big-$state.png"
done
convert "$work/big-off.png" "$work/big-idle.png" "$work/big-converting.png" "$work/big-attention.png" \
    -background "#${tint#0x}" -splice 12x0 +append -gravity east -splice 12x0 "$panel"
echo "picture: $panel"

# --- A StatusNotifierItem tray that comes takes the icon over -----------------
start_tray
wait_for 30 find_item || fail "the item did not register with the StatusNotifierItem tray"
wait_for 30 no_icon || fail "the XEmbed icon stayed beside the StatusNotifierItem one"
grep -q "A system tray has appeared: the Quorvik Buddy icon is shown (StatusNotifierItem)" "$work/program.log" ||
    fail "no line about the StatusNotifierItem tray"
: >"$work/mended"
stop_program

# --- Both kinds of tray at the start: the StatusNotifierItem one only ---------
start_program
wait_for 60 grep -q "FolderWatcher: Checking for changes in" "$work/program.log" || fail "the program did not start"
wait_for 30 find_item || fail "the item did not register with the StatusNotifierItem tray"
[ "$(registered_items | wc -l)" -eq 1 ] || fail "the tray holds more than one item: $(registered_items)"
no_icon || fail "an XEmbed icon although a StatusNotifierItem tray is there"
grep -q "No system tray is available yet" "$work/program.log" && fail "the program waited for a tray"
stop_program
echo "PASS"
