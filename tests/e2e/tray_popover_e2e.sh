#!/usr/bin/env bash
# End to end, with nobody at the screen: the real program in a virtual X server
# (Xvfb) with an XEmbed system tray (trayer), driven with xdotool.
#
#   tray_popover_e2e.sh PROGRAM PROBE ARTIFACT_DIR [SCALE]
#
# The tray icon appears; a click on it (a double click at 200 %) opens the
# popover, wholly on the screen;
# a click on the "watch the folder" checkbox changes the settings file; a click
# on Quit ends the program. A screenshot of the popover is kept in
# ARTIFACT_DIR/popover-<SCALE>x.png. SCALE is Qt's scale factor (1 or 2).
#
# Exits 77 (skipped) when Xvfb, trayer or the X tools are not installed, and
# in a ThreadSanitizer build (QUORVIK_SANITIZE=thread): the Debian Qt libraries
# are not built with it, so the threads Qt runs for itself here (D-Bus, the X
# event reader, image conversion) would be reported as racing. Our own threads
# are covered by the unit tests in that build.
# QUORVIK_E2E_DARK=1 shows the popover in a dark theme (GTK's Adwaita dark,
# through Qt's GTK platform theme), and QUORVIK_E2E_PATHS=1 with a folder and
# a converter chosen, for screenshots.
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
probe=$2
artifacts=$3
scale=${4:-1}
readonly screen_width=1920 screen_height=1200

skip_under_thread_sanitizer
require_tools Xvfb trayer xdotool xwininfo import

source "$(dirname "$0")/common.sh"

# --- A virtual screen with a system tray -------------------------------------
start_xvfb "$screen_width" "$screen_height"

start_trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false --tint 0x333333

# --- A home of its own, the companion present, the watcher off but verbose ---
make_home
printf '[General]\nfolderWatcherEnabled=false\nverboseLogging=true\nfolderWatcherPollingInterval=60\n' >"$settings"
# For README pictures: a folder and a converter already chosen.
if [ "${QUORVIK_E2E_PATHS:-0}" = 1 ]; then
    mkdir -p "$HOME/Flight Records" "$HOME/bin"
    printf '#!/bin/sh\n' >"$HOME/bin/DJIParseTxt" && chmod +x "$HOME/bin/DJIParseTxt"
    printf '\n[folderURLDict]\npath=%s\n\n[conversionUtilityURLDict]\npath=%s\n' "$HOME/Flight Records" "$HOME/bin/DJIParseTxt" >>"$settings"
fi

# The X11 tray, not a StatusNotifierItem over a session bus.
export DBUS_SESSION_BUS_ADDRESS=disabled:
export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale"
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_FONT_DPI
if [ "${QUORVIK_E2E_DARK:-0}" = 1 ]; then
    export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
fi

# --- The icon appears ---------------------------------------------------------
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
icon=""
find_icon() { icon=$(program_windows | head -n 1); [ -n "$icon" ]; }
wait_for 60 find_icon || fail "no tray icon appeared"
read -r ix iy iw ih < <(window_geometry "$icon")
echo "tray icon: ${iw}x${ih} at $ix,$iy"

# --- A click opens the popover, wholly on the screen -------------------------
# At 200 % the icon is double-clicked instead: the popover the first click
# opens must stay open through the second, or the clicks below miss it.
clicks=1
[ "$scale" = 2 ] && clicks=2
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click --repeat "$clicks" --delay 100 1
popover=""
find_popover() { popover=$(program_windows | grep -vx "$icon" | head -n 1); [ -n "$popover" ]; }
wait_for 30 find_popover || fail "no popover opened"
read -r px py pw ph < <(window_geometry "$popover")
echo "popover: ${pw}x${ph} at $px,$py"
if [ "$px" -lt 0 ] || [ "$py" -lt 0 ] || [ $((px + pw)) -gt $screen_width ] || [ $((py + ph)) -gt $screen_height ]; then
    fail "the popover is not wholly on the screen"
fi

# --- Where its controls are ---------------------------------------------------
"$probe" chkFolderWatcherEnabled btnQuit >"$work/probe.out" 2>"$work/probe.log" || fail "the probe failed"
declare -A at
while read -r name x y; do at[$name]="$x $y"; done <"$work/probe.out"
[ "${at[popover]}" = "$pw $ph" ] ||
    fail "the probe laid the popover out at ${at[popover]}, the program at $pw $ph"

# --- A checkbox click changes the settings file ------------------------------
read -r cx cy <<<"${at[chkFolderWatcherEnabled]}"
xdotool mousemove $((px + cx)) $((py + cy)) click 1
wait_for 30 grep -q '^folderWatcherEnabled=true$' "$settings" || fail "the settings file did not change"
grep -q savePreferences "$work/program.log" || fail "no savePreferences line in the log"
# The watcher picks the change up at once: its next pass checks (and finds no
# folder chosen), then hands the popover a fresh status line.
wait_for 30 grep -Eq "FolderWatcher: (No folder specified|Checking for changes in)" "$work/program.log" ||
    fail "the watcher did not start checking"

# The picture is kept once two in a row agree, so the tick (and whatever else
# the click changed) has been drawn.
mkdir -p "$artifacts"
shot="$artifacts/popover-${scale}x.png"
settled_screenshot() {
    read -r px py pw ph < <(window_geometry "$popover")
    xdotool mousemove $((px + pw - 2)) $((py + ph - 2))
    import -window root -crop "${pw}x${ph}+${px}+${py}" +repage "$work/next.png" || return 1
    if [ -f "$work/last.png" ] && cmp -s "$work/last.png" "$work/next.png"; then
        return 0
    fi
    mv "$work/next.png" "$work/last.png"
    return 1
}
if ! wait_for 30 settled_screenshot; then
    # The last two pictures, to see what kept changing.
    cp "$work/last.png" "$artifacts/popover-${scale}x-unsettled-last.png" 2>/dev/null || true
    cp "$work/next.png" "$artifacts/popover-${scale}x-unsettled-next.png" 2>/dev/null || true
    fail "the popover did not settle for a screenshot (at $px,$py, ${pw}x$ph; pictures in $artifacts)"
fi
mv "$work/next.png" "$shot"
[ "$px" -ge 0 ] && [ "$py" -ge 0 ] && [ $((px + pw)) -le $screen_width ] && [ $((py + ph)) -le $screen_height ] ||
    fail "the popover grew off the screen"
echo "screenshot: $shot"

# --- Quit ends the program (nothing is converting) ---------------------------
# The popover may have grown since the probe looked (the fresh status line can
# take two lines); the Quit button keeps its distance from the bottom edge.
read -r px py pw ph < <(window_geometry "$popover")
read -r qx qy <<<"${at[btnQuit]}"
read -r _ probe_height <<<"${at[popover]}"
xdotool mousemove $((px + qx)) $((py + ph - (probe_height - qy))) click 1
# Ended: gone, or a zombie waiting for this script to collect its status.
has_ended() {
    [ ! -e "/proc/$program_pid" ] || grep -q '^State:[[:space:]]*Z' "/proc/$program_pid/status" 2>/dev/null
}
wait_for 30 has_ended || fail "Quit did not end the program"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
