#!/usr/bin/env bash
# No tray at all, as on GNOME without the AppIndicator extension: a session
# bus with no StatusNotifierItem tray on it and no XEmbed tray, under a
# virtual X server, the program following GTK's theme:
#   - the first start maps a window of its own within seconds, an ordinary
#     window titled "Quorvik Buddy" that says how to open it again;
#   - closed, the program keeps running; --open maps it again;
#   - Qt says nothing on the program's standard error at the start (no
#     warning about the tray icon).
# A picture of the window is kept as ARTIFACT_DIR/no-tray-window.png.
#
#   no_tray_e2e.sh PROGRAM ARTIFACT_DIR
#
# Exits 77 (skipped) when the tools are not installed (scripts/install-deps.sh
# test installs them), and under ThreadSanitizer (Qt's own threads are not
# instrumented).
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
program=$1
artifacts=$2
skip_under_thread_sanitizer
require_tools Xvfb xdotool xwininfo import dbus-run-session

# A session bus of our own for everything below.
on_private_bus "$@"

source "$(dirname "$0")/common.sh"

start_xvfb 1024 768
make_home
printf '[General]\nfolderWatcherEnabled=false\nverboseLogging=true\nfolderWatcherPollingInterval=60\n' >"$settings"

export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_FONT_DPI
# A GNOME-like desktop: Qt follows GTK's theme.
export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita

"$program" >"$work/program.out" 2>"$work/program.log" &
program_pid=$!
pids+=("$program_pid")
wait_for 30 grep -q "No system tray is available yet" "$work/program.log" || fail "no line about the missing tray"

# --- The window opens by itself ----------------------------------------------------
window=""
find_window() { window=$(program_windows | head -n 1); [ -n "$window" ]; }
wait_for 60 find_window || fail "no window was mapped without a tray"
grep -q "No system tray has come: the Quorvik Buddy window is opened instead" "$work/program.log" ||
    fail "no line about the window opened instead of the icon"
name=$(xdotool getwindowname "$window")
[ "$name" = "Quorvik Buddy" ] || fail "the window is named \"$name\""
# An ordinary window: not override-redirect, as a popup under an icon is.
xwininfo -id "$window" -wm >"$work/wm.txt" 2>&1 || true
xwininfo -id "$window" | grep -q "Override Redirect State: no" || fail "the window is a popup"
# Nothing from Qt (or anything else) on standard error but the program's own
# log lines; Qt's own words would come as lines of the log starting "Qt: ".
if grep -v "^quorvik-buddy\[[0-9]*\]: " "$work/program.log" | grep -q .; then
    fail "something besides the log was said on standard error: $(grep -v '^quorvik-buddy\[' "$work/program.log" | head -n 3)"
fi
grep -q "^quorvik-buddy\[[0-9]*\]: Qt: " "$work/program.log" && fail "Qt warned: $(grep ': Qt: ' "$work/program.log" | head -n 3)"


mkdir -p "$artifacts"
read -r wx wy ww wh < <(window_geometry "$window")
echo "window: ${ww}x${wh} at $wx,$wy"
settled_shot "$wx" "$wy" "$ww" "$wh" "$artifacts/no-tray-window.png"
echo "picture: $artifacts/no-tray-window.png"

# --- Closed, the program runs on; --open brings it back ------------------------------
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null || true
xdotool key Escape || true
no_window() { [ -z "$(program_windows)" ]; }
wait_for 30 no_window || fail "Escape did not close the window"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended with its window"
"$program" --open >/dev/null || fail "--open failed"
wait_for 30 find_window || fail "--open did not map the window again"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
