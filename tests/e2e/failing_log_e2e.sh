#!/usr/bin/env bash
# A flight log the converter cannot convert, seen the way a user sees it: on a
# StatusNotifierItem tray (private session bus, virtual X server), with a real
# DJI flight record dropped into the watched folder.
#   - the tray's icon turns to "needs attention", the item's status to
#     NeedsAttention, and its tooltip says the log could not be converted,
#     with the converter's reason;
#   - the popover lists the log as failed; its Retry button runs the
#     converter again, which now succeeds: the CSV is there, and the icon and
#     tooltip are back to idle.
# Pictures of the tray and popover in the failed state are kept in
# ARTIFACT_DIR (QUORVIK_E2E_DARK=1 for a dark theme).
#
#   failing_log_e2e.sh PROGRAM PROBE ICON_DIR FIXTURES_DIR ARTIFACT_DIR
#
# Exits 77 (skipped) when the tools are not installed (scripts/install-deps.sh
# test installs them), and under ThreadSanitizer (Qt's own threads are not
# instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
probe=$2
icons=$3
fixtures=$4
artifacts=$5
skip_under_thread_sanitizer
require_tools Xvfb xdotool xwininfo import dbus-run-session gdbus status-notifier-watcher gtk-sni-tray-standalone
record=$(find "$fixtures" -maxdepth 1 -name 'DJIFlightRecord_*.txt' | sort | head -n 1)
[ -n "$record" ] || { echo "FAIL: no DJI flight record in $fixtures"; exit 1; }

# A session bus of our own for everything below.
on_private_bus "$@"

source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/sni.sh"

start_xvfb 1280 800
make_home
# The system's icon themes too (a dark desktop's theme inherits hicolor from there).
export XDG_DATA_DIRS="$XDG_DATA_DIRS:/usr/share"
install_icons "$icons"

# A converter that fails, saying why, until it is mended; each run is counted.
folder="$HOME/Flight Records"
converter="$HOME/bin/DJIParseTxt"
runs="$work/runs"
mended="$work/mended"
mkdir -p "$folder" "$HOME/bin"
cat >"$converter" <<SCRIPT
#!/bin/sh
echo run >>"$runs"
if [ ! -e "$mended" ]; then
    echo "cannot open the record's key file" >&2
    exit 3
fi
printf 'time,lat,lon\n0,46.1,7.2\n'
SCRIPT
chmod +x "$converter"
: >"$runs"
# Checks come from the folder's events: the interval is an hour, so no check
# that the test does not cause runs the converter again. The converter counts
# its runs in a file of the test's, outside its working folder: it runs
# unconfined.
printf '[General]\nfolderWatcherEnabled=true\nverboseLogging=true\nfolderWatcherPollingInterval=3600\nconfineConverter=false\n' >"$settings"
printf '\n[folderURLDict]\npath=%s\n\n[conversionUtilityURLDict]\npath=%s\n' "$folder" "$converter" >>"$settings"

export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_FONT_DPI
# A GNOME-like desktop: Qt follows GTK's theme, light or dark, and so does
# the tray, whose bar takes a light or a dark panel colour.
export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita
panel="#f6f5f4"
if [ "${QUORVIK_E2E_DARK:-0}" = 1 ]; then
    export GTK_THEME=Adwaita:dark
    panel="#303030"
fi

start_tray "$panel"
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for 30 find_item || fail "the item did not register with the tray"

icon_is() {
    svg_icons_by_name || return 0  # without the SVG engine the icon goes by picture
    [ "$(item_property IconName)" = "(<'com.wendral.quorvikbuddy-$1-symbolic'>,)" ]
}
tooltip_has() { [[ "$(item_property ToolTip)" == *"$1"* ]]; }
run_count() { wc -l <"$runs"; }

wait_for 30 icon_is idle || fail "not idle at the start: $(item_property IconName)"
tooltip_has "could not be converted" && fail "a failure before any log: $(item_property ToolTip)"

# --- A log the converter fails on ----------------------------------------------
name=$(basename "$record")
cp "$record" "$folder/$name"
wait_for 60 tooltip_has "1 flight log could not be converted" ||
    fail "the tooltip does not tell: $(item_property ToolTip)"
tooltip_has "status 3" || fail "the tooltip does not give the reason: $(item_property ToolTip)"
wait_for 30 icon_is attention || fail "the icon does not ask for attention: $(item_property IconName)"
[ "$(item_property Status)" = "(<'NeedsAttention'>,)" ] || fail "the item's status: $(item_property Status)"
[ "$(run_count)" -eq 1 ] || fail "the converter ran $(run_count) times"
[ ! -e "$folder/${name%.txt}_DPT.csv" ] || fail "a CSV from a failed conversion"

# --- The popover lists it; a picture of both -----------------------------------
# The tray shows its one icon at the top left corner: the pointer goes to its
# lower edge, as for a click, and the popover opens below it.
xdotool mousemove 15 28
activate_item || fail "Activate failed"
popover=""
find_popover() { popover=$(program_windows | head -n 1); [ -n "$popover" ]; }
wait_for 30 find_popover || fail "Activate did not open the popover"
read -r px py pw ph < <(window_geometry "$popover")
echo "popover: ${pw}x${ph} at $px,$py"

"$probe" --activity btnRetry >"$work/probe.out" 2>"$work/probe.log" || fail "the probe failed"
declare -A at
while read -r control x y; do at[$control]="$x $y"; done <"$work/probe.out"
[ "${at[popover]}" = "$pw $ph" ] ||
    fail "the probe laid the popover out at ${at[popover]}, the program at $pw $ph"

# The picture takes in the panel at the top and the popover; it is kept once
# two in a row agree, so everything has been drawn.
mkdir -p "$artifacts"
theme=light
[ "${QUORVIK_E2E_DARK:-0}" = 1 ] && theme=dark
shot="$artifacts/tray-failed-$theme.png"
settled_screenshot() {
    import -window root -crop "$((px + pw + 16))x$((py + ph + 16))+0+0" +repage "$work/next.png" || return 1
    if [ -f "$work/last.png" ] && cmp -s "$work/last.png" "$work/next.png"; then
        return 0
    fi
    mv "$work/next.png" "$work/last.png"
    return 1
}
wait_for 30 settled_screenshot || fail "the screen did not settle for a picture"
[ "$(registered_items | wc -l)" -eq 1 ] || fail "the tray holds more than one item: $(registered_items)"
mv "$work/next.png" "$shot"
echo "picture: $shot"

# --- Retry, once the converter is mended ---------------------------------------
touch "$mended"
read -r rx ry <<<"${at[btnRetry]}"
xdotool mousemove $((px + rx)) $((py + ry)) click 1
wait_for 60 test -s "$folder/${name%.txt}_DPT.csv" || fail "Retry did not convert the log (runs: $(run_count))"
[ "$(run_count)" -eq 2 ] || fail "the converter ran $(run_count) times"
wait_for 30 icon_is idle || fail "the icon did not go back to idle: $(item_property IconName)"
tooltip_has "could not be converted" && fail "the tooltip still tells of a failure: $(item_property ToolTip)"
[ "$(item_property Status)" = "(<'Active'>,)" ] || fail "the item's status: $(item_property Status)"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
